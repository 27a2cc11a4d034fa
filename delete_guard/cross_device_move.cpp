/*
 * Moves an entry between file systems by copying it and then removing the source. copy_entry looks
 * at each entry without following links and hands it to the copier for its kind; copy_dir calls
 * copy_entry again for every name it holds. Each step throws on failure, so the removal in
 * move_across_devices is reached only after the whole copy has succeeded. The copiers set
 * permissions and times last, because writing content would change them.
 */
#include "delete_guard/cross_device_move.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace tessaro::guard {
namespace {

[[noreturn]] void fail(const char* what, const std::string& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Closes the descriptor when a step throws; -1 means there is nothing left to close.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string read_link(const std::string& path) {
  std::string target(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) fail("cannot read link", path, errno);
  // readlink() cuts a long target short without an error, so a full buffer may hold only part of
  // it. 4095 bytes are accepted, 4096 are refused.
  if (static_cast<std::size_t>(n) >= target.size()) fail("cannot read link", path, ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(n));
  return target;
}

void copy_times(const std::string& dst, const struct stat& st, int flags) {
  timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, dst.c_str(), times, flags) != 0) fail("cannot set times", dst, errno);
}

void copy_link(const std::string& src, const std::string& dst, const struct stat& st) {
  if (::symlink(read_link(src).c_str(), dst.c_str()) != 0) fail("cannot create link", dst, errno);
  // Not every file system lets a link's own times be set; the link itself is what matters.
  timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void copy_file(const std::string& src, const std::string& dst, const struct stat& st) {
  // O_NOFOLLOW makes the open fail if a link has taken the file's place since lstat().
  Fd in{::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (in.fd < 0) fail("cannot open", src, errno);
  // O_EXCL refuses to overwrite an existing entry, and 0600 keeps the content private until the
  // real permissions are set.
  Fd out{::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (out.fd < 0) fail("cannot create", dst, errno);
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(in.fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", src, errno);
    }
    if (got == 0) break;
    // write() may take less than it was given: after 40000 of 65536 bytes the next round writes
    // the remaining 25536.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out.fd, buf + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        fail("cannot write", dst, errno);
      }
      done += put;
    }
  }
  // Comes after the writes, which can clear the set-user-id bit, and unlike the mode given to
  // open() it is not cut by the umask. The mask drops the file type: 0100644 becomes 0644.
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) fail("cannot set permissions", dst, errno);
  timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.fd, times) != 0) fail("cannot set times", dst, errno);
  // A delayed write error may show only at close(). It must be seen here, before the caller
  // removes the source, so this is not left to the destructor.
  if (::close(out.fd) != 0) {
    out.fd = -1;
    fail("cannot write", dst, errno);
  }
  out.fd = -1;
}

void copy_entry(const std::string& src, const std::string& dst);

void copy_dir(const std::string& src, const std::string& dst, const struct stat& st) {
  // The owner needs write access while the content goes in; a source mode such as 0555 is
  // therefore applied only afterwards.
  if (::mkdir(dst.c_str(), 0700) != 0) fail("cannot create directory", dst, errno);
  DIR* dir = ::opendir(src.c_str());
  if (dir == nullptr) fail("cannot list directory", src, errno);
  // The names are collected and the directory closed before going deeper, so a deep tree does not
  // hold one open descriptor per level.
  std::vector<std::string> names;
  // readdir() returns null both at the end and on failure; only errno tells them apart.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) fail("cannot list directory", src, err);
  for (const std::string& name : names) copy_entry(src + "/" + name, dst + "/" + name);
  if (::chmod(dst.c_str(), st.st_mode & 07777) != 0) fail("cannot set permissions", dst, errno);
  copy_times(dst, st, 0);
}

void copy_entry(const std::string& src, const std::string& dst) {
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) fail("cannot stat", src, errno);
  if (S_ISLNK(st.st_mode)) return copy_link(src, dst, st);
  if (S_ISDIR(st.st_mode)) return copy_dir(src, dst, st);
  if (S_ISREG(st.st_mode)) return copy_file(src, dst, st);
  // One such entry anywhere in a tree stops the move while the source is still whole.
  fail("cannot move a special file across devices", src, EINVAL);
}

}  // namespace

void move_across_devices(const std::string& src, const std::string& dst, const DeleteOps& plain) {
  struct stat st {};
  if (::lstat(src.c_str(), &st) != 0) fail("cannot stat", src, errno);
  copy_entry(src, dst);
  if (S_ISDIR(st.st_mode)) {
    // Without ignore_errors and without a callback, the first failure is thrown. A link to a
    // directory does not come here, since lstat() reports the link, and it is unlinked.
    plain.rmtree(src, false, nullptr);
  } else {
    plain.unlink(src);
  }
}

}  // namespace tessaro::guard
