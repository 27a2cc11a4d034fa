#pragma once
// The space reserve: a ballast file of real blocks in the data directory, so that a
// course deletion can still commit on a full disk (a deletion in write-ahead-log mode
// needs room for its log before it frees anything). A write that fails for lack of
// space releases it; it comes back once the disk has room for it and as much again.
//
// Thread-safe: request threads release and restore it concurrently.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace tessaro::store {

inline constexpr std::uint64_t RESERVE_BYTES = 8u << 20;

// The reserve of one data directory. The server's is part of its app::Services, and its
// store (db.h) writes with it.
class Reserve {
 public:
  // The reserve at `path` (DATA_DIR/reserve.bin); notes whether a whole reserve is there
  // but writes nothing. With an empty path, release() and restore() do nothing.
  explicit Reserve(std::filesystem::path path);
  Reserve(const Reserve&) = delete;
  Reserve& operator=(const Reserve&) = delete;

  // Deletes the reserve, giving its blocks back to the file system. True when there was one.
  bool release();

  // Writes the reserve again when it is missing and at least twice RESERVE_BYTES are
  // free. Costs nothing while the reserve is in place and one statvfs while it is
  // missing; a reserve that cannot be written leaves no file behind.
  void restore();

  // True from a release until the reserve is whole again.
  bool missing() const { return missing_; }

 private:
  std::mutex mu_;                    // guards the file itself
  const std::filesystem::path path_;
  std::atomic<bool> missing_{false};
};

}  // namespace tessaro::store
