#pragma once
// ZIP archives (libzip underneath), in memory or in an open file.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::library {

struct ZipEntry {
  std::string name;
  std::string data;
  // When not -1: the entry is the first `file_size` bytes of this open file instead of
  // `data`, read only while the archive is written (the descriptor stays the caller's).
  int file = -1;
  std::uint64_t file_size = 0;
};

// An archive holding `entries` in order, each deflated, each with `mtime` as its
// modification time. Throws std::runtime_error when libzip fails.
std::string zip_build(const std::vector<ZipEntry>& entries, std::time_t mtime);

// The same archive written into `fd`, an empty file open for reading and writing, so that
// it is never held in memory. A failed write of the file throws std::system_error with
// its errno; libzip's other failures std::runtime_error.
void zip_build_into(int fd, const std::vector<ZipEntry>& entries, std::time_t mtime);

// A failure of the archive itself (not of what a reader does with its content).
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads entries of an archive held in memory (the bytes must outlive the reader) or in
// a file. Every failure of the archive throws ZipError with a short description.
class ZipReader {
 public:
  explicit ZipReader(std::string_view bytes);
  // The archive in the open file `fd`, from its start; the reader reads through a
  // descriptor of its own, so `fd` may be closed meanwhile.
  explicit ZipReader(int fd);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // True when the archive has an entry named exactly `name`.
  bool contains(const std::string& name) const;
  // The size the archive declares for the entry after inflation; nothing when it has
  // no such entry or declares none. A claim, to plan with, not to rely on.
  std::optional<std::uint64_t> declared_size(const std::string& name) const;
  // Inflates the entry named `name` into `sink`, one piece of at most 64 KiB at a
  // time, in order. The sizes the archive declares are not relied on: `sink` sees what
  // actually comes out, and stops the read by throwing (that exception passes through).
  void read(const std::string& name, const std::function<void(std::string_view)>& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessaro::library
