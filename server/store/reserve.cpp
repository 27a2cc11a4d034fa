#include "server/store/reserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tessaro::store {
namespace {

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

Reserve::Reserve(std::filesystem::path path) : path_(std::move(path)) {
  missing_ = !path_.empty() && !whole(path_);
}

bool Reserve::release() {
  std::lock_guard lock(mu_);
  if (path_.empty()) return false;
  missing_ = true;
  return ::unlink(path_.c_str()) == 0;  // a partial reserve holds space too
}

void Reserve::restore() {
  if (!missing_) return;
  std::unique_lock lock(mu_, std::try_to_lock);  // another thread is already at it
  if (!lock || !missing_) return;
  if (free_bytes(path_.parent_path()) < 2 * RESERVE_BYTES) return;
  missing_ = !write_reserve(path_);
}

}  // namespace tessaro::store
