#include "server/store/reserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace tessaro::store {
namespace {

struct Reserve {
  std::mutex mu;               // guards the file itself
  std::filesystem::path path;  // empty: no reserve is kept
  std::atomic<bool> missing{false};
};

Reserve& state() {
  static Reserve r;
  return r;
}

// An owner-only reserve of the full size whose blocks are all allocated (a sparse file
// holds no space).
bool whole(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0600 &&
         static_cast<std::uint64_t>(st.st_size) == RESERVE_BYTES &&
         static_cast<std::uint64_t>(st.st_blocks) * 512 >= RESERVE_BYTES;
}

std::uint64_t free_bytes(const std::filesystem::path& dir) {
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) != 0) return 0;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// posix_fallocate allocates the blocks (glibc writes them where the file system cannot);
// fsync makes them last.
bool write_reserve(const std::filesystem::path& path) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::posix_fallocate(fd, 0, static_cast<off_t>(RESERVE_BYTES)) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) ::unlink(path.c_str());
  return ok;
}

}  // namespace

void set_reserve_path(const std::filesystem::path& path) {
  Reserve& r = state();
  std::lock_guard lock(r.mu);
  r.path = path;
  r.missing = !whole(path);
}

bool release_reserve() {
  Reserve& r = state();
  std::lock_guard lock(r.mu);
  if (r.path.empty()) return false;
  r.missing = true;
  return ::unlink(r.path.c_str()) == 0;  // a partial reserve holds space too
}

void restore_reserve() {
  Reserve& r = state();
  if (!r.missing) return;
  std::unique_lock lock(r.mu, std::try_to_lock);  // another thread is already at it
  if (!lock || r.path.empty() || !r.missing) return;
  if (free_bytes(r.path.parent_path()) < 2 * RESERVE_BYTES) return;
  r.missing = !write_reserve(r.path);
}

}  // namespace tessaro::store
