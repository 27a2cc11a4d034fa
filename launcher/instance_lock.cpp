#include "launcher/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/fd_io.h"
#include "common/int_text.h"
#include "delete_guard/delete_ops.h"
#include "launcher/data_dir.h"

namespace fs = std::filesystem;

namespace tessaro::launcher {

namespace {

enum class Create { created, exists };

// Exclusive creation; on success the file holds our process id.
Create create_lock_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return Create::exists;
    throw fs::filesystem_error("无法创建锁文件", path, std::error_code(errno, std::generic_category()));
  }
  if (!write_all(fd, std::to_string(::getpid()))) {
    std::error_code error(errno, std::generic_category());
    ::close(fd);
    throw fs::filesystem_error("无法写入锁文件", path, error);
  }
  if (::close(fd) != 0) {
    throw fs::filesystem_error("无法写入锁文件", path, std::error_code(errno, std::generic_category()));
  }
  return Create::created;
}

// The recorded owner: ASCII only, trimmed; empty when the file cannot be read, is not a
// regular file, or (with `ours_only`) belongs to someone else. Never follows a symbolic
// link and never waits (a FIFO in the file's place would block a plain open).
std::string read_owner(const fs::path& path, bool ours_only) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  std::string raw;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (!ours_only || info.st_uid == ::getuid())) {
    char buffer[256];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  std::string owner;
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x80) owner += c;
  }
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); };
  while (!owner.empty() && blank(owner.front())) owner.erase(owner.begin());
  while (!owner.empty() && blank(owner.back())) owner.pop_back();
  return owner;
}

// Relative to the directory's descriptor, which the delete guard passes through.
bool unlink_instance_file(const fs::path& path) {
  fs::path parent = path.parent_path();
  int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool removed = true;
  try {
    guard::ops().unlink_at(dir, path.filename());
  } catch (const std::exception&) {
    removed = false;
  }
  ::close(dir);
  return removed;
}

// XDG_RUNTIME_DIR when only we can enter it; the variable is someone else's word, so
// the directory itself is looked at.
std::optional<fs::path> private_runtime_dir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (!value || value[0] != '/') return std::nullopt;  // a relative path is ignored, as the XDG rules ask
  struct stat info {};
  if (::lstat(value, &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  if (info.st_uid != ::getuid() || (info.st_mode & 0777) != 0700) return std::nullopt;
  return fs::path(value);
}

}  // namespace

fs::path instance_file(const fs::path& dir, unsigned uid, std::string_view extension) {
  return dir / ("tessaro-desktop-" + std::to_string(uid) + "." + std::string(extension));
}

fs::path instance_dir() {
  if (auto runtime = private_runtime_dir()) return *runtime;
  return launcher_state_dir();
}

fs::path lock_file_path() { return instance_file(instance_dir(), ::getuid(), "lock"); }

fs::path port_file_path() { return instance_file(instance_dir(), ::getuid(), "port"); }

fs::path server_port_file_path() {
  return instance_file(instance_dir(), ::getuid(), std::to_string(::getpid()) + ".server-port");
}

fs::path old_lock_file_path() { return instance_file(fs::temp_directory_path(), ::getuid(), "lock"); }

fs::path old_port_file_path() { return instance_file(fs::temp_directory_path(), ::getuid(), "port"); }

std::optional<ReleaseLock> acquire_instance_lock() {
  return acquire_instance_lock(lock_file_path(), old_lock_file_path());
}

std::optional<ReleaseLock> acquire_instance_lock(const fs::path& lock_path, const std::optional<fs::path>& old_lock_path) {
  if (old_lock_path && _live_lock_of_ours(*old_lock_path)) return std::nullopt;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (create_lock_file(lock_path) == Create::created) {
      return ReleaseLock([lock_path] { unlink_instance_file(lock_path); });
    }
    std::string owner = read_owner(lock_path, false);
    if (!owner.empty() && _pid_alive(owner)) return std::nullopt;
    // Stale: the owner is gone, or the file is empty or not a number.
    if (!unlink_instance_file(lock_path)) return std::nullopt;
  }
  return std::nullopt;
}

bool _live_lock_of_ours(const fs::path& path) {
  std::string owner = read_owner(path, true);
  return !owner.empty() && _pid_alive(owner);
}

void remove_instance_file(const fs::path& path) { unlink_instance_file(path); }

bool _pid_alive(std::string_view pid) {
  auto value = read_int(pid, Digits::ascii);
  return value && _pid_alive(*value);
}

bool _pid_alive(long long pid) {
  // pid_t is narrower than long long: an id out of its range must not wrap onto a
  // real process (or onto -1, which signals everything).
  if (pid <= 0 || pid > INT_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

}  // namespace tessaro::launcher
