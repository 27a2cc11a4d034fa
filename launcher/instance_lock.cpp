#include "launcher/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "common/int_text.h"
#include "delete_guard/delete_ops.h"

namespace fs = std::filesystem;

namespace tessaro::launcher {

namespace {

enum class Create { created, exists };

// Exclusive creation; on success the file holds our process id.
Create create_lock_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Create::exists;
    throw fs::filesystem_error("无法创建锁文件", path, std::error_code(errno, std::generic_category()));
  }
  std::string pid = std::to_string(::getpid());
  std::size_t done = 0;
  while (done < pid.size()) {
    ssize_t n = ::write(fd, pid.data() + done, pid.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::error_code error(n < 0 ? errno : EIO, std::generic_category());
      ::close(fd);
      throw fs::filesystem_error("无法写入锁文件", path, error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    throw fs::filesystem_error("无法写入锁文件", path, std::error_code(errno, std::generic_category()));
  }
  return Create::created;
}

// The recorded owner: ASCII only, trimmed; empty when the file cannot be read.
std::string read_owner(const fs::path& path) {
  std::string raw;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return {};  // e.g. a directory in the file's place
  }
  std::string owner;
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x80) owner += c;
  }
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); };
  while (!owner.empty() && blank(owner.front())) owner.erase(owner.begin());
  while (!owner.empty() && blank(owner.back())) owner.pop_back();
  return owner;
}

bool remove_lock_file(const fs::path& path) {
  try {
    guard::ops().unlink(path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

fs::path instance_file(const fs::path& dir, unsigned uid, std::string_view extension) {
  return dir / ("tessaro-desktop-" + std::to_string(uid) + "." + std::string(extension));
}

fs::path lock_file_path() { return instance_file(fs::temp_directory_path(), ::getuid(), "lock"); }

fs::path port_file_path() { return instance_file(fs::temp_directory_path(), ::getuid(), "port"); }

std::optional<ReleaseLock> acquire_instance_lock() { return acquire_instance_lock(lock_file_path()); }

std::optional<ReleaseLock> acquire_instance_lock(const fs::path& lock_path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (create_lock_file(lock_path) == Create::created) {
      return ReleaseLock([lock_path] { remove_lock_file(lock_path); });
    }
    std::string owner = read_owner(lock_path);
    if (!owner.empty() && _pid_alive(owner)) return std::nullopt;
    // Stale: the owner is gone, or the file is empty or not a number.
    if (!remove_lock_file(lock_path)) return std::nullopt;
  }
  return std::nullopt;
}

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
