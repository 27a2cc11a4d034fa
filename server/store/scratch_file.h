#pragma once
// Scratch files: what a request needs on disk only while it runs (a course bundle on its
// way in or out), in the data directory beside the books, since /tmp is often a small
// file system in memory. A scratch file has no name from the moment it is made, so
// nothing of it can outlast its request: closing it, or the process ending in any way,
// gives its blocks back.
//
// Used by one thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaro::store {

class ScratchFile {
 public:
  // A new empty file in `dir`. Throws DiskFull (db.h) when the disk has no room for it,
  // std::runtime_error for other failures.
  explicit ScratchFile(const std::filesystem::path& dir);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Open for reading and writing, for the ones who write it otherwise (libzip).
  int fd() const { return fd_; }
  // Appends `bytes`. Throws DiskFull when the disk has no room, std::runtime_error for
  // other failures; what went in before stays.
  void append(std::string_view bytes);
  // Empties the file, for a write that starts over.
  void clear();
  // Its size now, whoever wrote it.
  std::uint64_t size() const;
  // Up to `max` bytes from `offset`; fewer only at the end. Throws std::runtime_error.
  std::string read(std::uint64_t offset, std::size_t max) const;

 private:
  int fd_ = -1;
};

// The failure `err` (an errno) of writing a scratch file while doing `what`: DiskFull
// for a full disk, std::runtime_error otherwise.
[[noreturn]] void scratch_failure(const char* what, int err);

}  // namespace tessaro::store
