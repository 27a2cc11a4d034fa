// The plain deletion operations: thin wrappers over the POSIX calls, and a tree removal
// that walks by directory descriptors so that a directory swapped for a link while the
// walk runs is not followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "delete_guard/delete_ops.h"

namespace fs = std::filesystem;

namespace tessaro::guard {
namespace {

// Takes the error number as an argument because building the exception or running other calls may
// change errno before it is used.
[[noreturn]] void throw_errno(const char* what, const fs::path& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Must wrap the system call directly, since it reads errno as soon as the result is known to be
// nonzero.
void check(int rc, const char* what, const fs::path& path) {
  if (rc != 0) throw_errno(what, path, errno);
}

// Routes one failure of a tree removal: dropped, reported, or thrown.
struct TreeErrors {
  // Takes precedence over the callback: when it is set, on_error is not called even if one was
  // given.
  bool ignore;
  // Held by reference, so a TreeErrors must not outlive the callback it was built from. rmtree_at
  // keeps it on its own stack for the length of one walk.
  const RmtreeOnError& on_error;

  // Returns normally when the failure was dropped or the callback accepted it, so callers must
  // then skip the failed entry themselves. Without a callback it throws, which ends the walk;
  // entries removed up to then stay removed.
  void fail(TreeStep step, const char* what, const fs::path& path, int err) const {
    if (ignore) return;
    auto failure = std::make_exception_ptr(
        fs::filesystem_error(what, path, std::error_code(err, std::generic_category())));
    if (!on_error) std::rethrow_exception(failure);
    on_error(step, path, failure);
  }
};

// Closes the descriptor on each way out, including an exception thrown by TreeErrors::fail deep in
// the walk. A value of -1 means there is nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void remove_contents(int top_fd, const fs::path& path, const TreeErrors& errors);

// Removes the directory `name` below `parent_fd`, which `st` describes, with everything
// in it; a directory swapped for another entry since `st` was taken is not entered.
void remove_directory(int parent_fd, const char* name, const struct stat& st, const fs::path& path,
                      const TreeErrors& errors);

// Removes everything inside the open directory `top_fd`, whose path (for messages) is
// `path`. The directory itself stays.
void remove_contents(int top_fd, const fs::path& path, const TreeErrors& errors) {
  // fdopendir takes over the descriptor it is given and closedir closes it. Listing through a
  // duplicate keeps top_fd open for the fstatat and unlinkat calls below.
  int list_fd = ::dup(top_fd);
  DIR* dir = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
  if (dir == nullptr) {
    int err = errno;
    if (list_fd >= 0) ::close(list_fd);
    errors.fail(TreeStep::scandir, "cannot list directory", path, err);
    return;
  }
  // Names are collected before anything is removed, because deleting entries while readdir is
  // still running can make it skip or repeat some.
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and just errno tells the two apart. It is
  // cleared first and saved before closedir can change it.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  int list_err = errno;
  ::closedir(dir);
  if (list_err != 0) {
    errors.fail(TreeStep::scandir, "cannot list directory", path, list_err);
    return;
  }
  for (const std::string& name : names) {
    fs::path full = path / name;
    struct stat st {};
    // A link to a directory is not a directory here, so the link itself is unlinked. When fstatat
    // fails, is_dir is false as well, and the unlinkat below then reports the reason.
    bool is_dir = ::fstatat(top_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    if (!is_dir) {
      if (::unlinkat(top_fd, name.c_str(), 0) != 0) errors.fail(TreeStep::unlink, "cannot remove", full, errno);
      continue;
    }
    remove_directory(top_fd, name.c_str(), st, full, errors);
  }
}

void remove_directory(int parent_fd, const char* name, const struct stat& st, const fs::path& path,
                      const TreeErrors& errors) {
  // O_NOFOLLOW and O_DIRECTORY make the open fail if the name has become a link or a file since it
  // was examined. A top-level path that is a regular file also ends here, with ENOTDIR at the open
  // step.
  Fd dir{::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (dir.fd < 0) {
    errors.fail(TreeStep::open, "cannot open directory", path, errno);
    return;
  }
  struct stat opened {};
  // Opening by name could still reach a different real directory moved into place after the stat.
  // Device and inode together identify the directory, so a mismatch stops the walk before anything
  // inside is touched.
  if (::fstat(dir.fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    errors.fail(TreeStep::is_link, "cannot call rmtree on a symbolic link", path, ELOOP);
    return;
  }
  remove_contents(dir.fd, path, errors);
  ::close(dir.fd);
  // Marks the descriptor as closed so that ~Fd does not close the same number again, which might
  // by then belong to another file.
  dir.fd = -1;
  // Also runs when entries inside could not be removed. The directory is then not empty, so a
  // callback may hear of the inner failure first and of this one after it.
  if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) errors.fail(TreeStep::rmdir, "cannot remove", path, errno);
}

// A relative path is taken below dir_fd; AT_FDCWD stands for the current directory. The top entry
// is treated more strictly than those inside: a link there is refused with ELOOP, whereas a link
// met during the walk is unlinked.
void rmtree_at(int dir_fd, const fs::path& path, bool ignore_errors, const RmtreeOnError& on_error) {
  TreeErrors errors{ignore_errors, on_error};
  struct stat st {};
  if (::fstatat(dir_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    errors.fail(TreeStep::lstat, "cannot stat", path, errno);
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    errors.fail(TreeStep::is_link, "cannot call rmtree on a symbolic link", path, ELOOP);
    return;
  }
  remove_directory(dir_fd, path.c_str(), st, path, errors);
}

DeleteOps make_plain_ops() {
  DeleteOps o;
  o.remove = [](const fs::path& p) { check(::unlink(p.c_str()), "cannot remove", p); };
  o.unlink = o.remove;
  o.rmdir = [](const fs::path& p) { check(::rmdir(p.c_str()), "cannot remove directory", p); };
  o.rmtree = [](const fs::path& p, bool ignore_errors, const RmtreeOnError& on_error) {
    rmtree_at(AT_FDCWD, p, ignore_errors, on_error);
  };
  o.path_unlink = [](const fs::path& p, bool missing_ok) {
    if (::unlink(p.c_str()) == 0) return;
    // Saved before anything else runs. With missing_ok only ENOENT is forgiven, so ENOTDIR for a
    // path below a regular file still throws.
    int err = errno;
    if (missing_ok && err == ENOENT) return;
    throw_errno("cannot remove", p, err);
  };
  o.path_rmdir = o.rmdir;
  o.remove_at = [](int fd, const fs::path& p) { check(::unlinkat(fd, p.c_str(), 0), "cannot remove", p); };
  o.unlink_at = o.remove_at;
  o.rmdir_at = [](int fd, const fs::path& p) {
    check(::unlinkat(fd, p.c_str(), AT_REMOVEDIR), "cannot remove directory", p);
  };
  o.rmtree_at = rmtree_at;
  return o;
}

}  // namespace

// The table is built on the first call and shared afterwards. Callers get a const reference, so
// one that needs different operations has to change its own copy.
const DeleteOps& unguarded() {
  static const DeleteOps plain = make_plain_ops();
  return plain;
}

}  // namespace tessaro::guard
