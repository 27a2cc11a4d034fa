#pragma once
// The process's deletion operations, as one table. All launcher code deletes through
// ops(); while the guard is active the table routes deletions to the trash, and
// unguarded() keeps the plain versions for pass-through.
//
// Linking: a program gets the guard by linking the static library tessaro_delete_guard
// (target_link_libraries(<exe> PRIVATE tessaro_delete_guard)). The library carries a
// start-up source that CMake compiles into every consumer, so activation runs from the
// program's static initialisation before main; ops() also makes sure of it on first use.
#include <exception>
#include <filesystem>
#include <functional>

namespace tessaro::guard {

// Which step of a tree removal failed: the first argument of an rmtree error callback.
// `rmtree` is reported when the guarded tree removal could not move the tree to the trash.
enum class TreeStep { rmtree, lstat, open, scandir, unlink, rmdir, is_link };

// Told of each failure inside a tree removal instead of throwing: the step, the path of
// the entry (built from the path the caller passed), and the failure itself.
using RmtreeOnError =
    std::function<void(TreeStep step, const std::filesystem::path& path, std::exception_ptr failure)>;

// Every operation throws std::filesystem::filesystem_error (with the platform's errno)
// on failure, except where the guard moves the entry to the trash and the trash fails:
// then the trash's own error (a std::exception) comes through.
struct DeleteOps {
  // remove(path) and unlink(path): a file or a symbolic link (the link itself). A
  // directory is refused by the platform (EISDIR), as the C unlink() does.
  std::function<void(const std::filesystem::path&)> remove;
  std::function<void(const std::filesystem::path&)> unlink;
  // rmdir(path): an empty directory.
  std::function<void(const std::filesystem::path&)> rmdir;
  // rmtree(path, ignore_errors, on_error): a directory with everything below it. A
  // symbolic link is refused ("cannot call rmtree on a symbolic link"). With
  // ignore_errors every failure is dropped; else an on_error (may be empty) is told of
  // each failure and the removal goes on; else the first failure is thrown.
  std::function<void(const std::filesystem::path&, bool ignore_errors, const RmtreeOnError& on_error)> rmtree;
  // The path type's unlink(missing_ok) and rmdir(): as unlink and rmdir; missing_ok
  // turns "no such file" into success.
  std::function<void(const std::filesystem::path&, bool missing_ok)> path_unlink;
  std::function<void(const std::filesystem::path&)> path_rmdir;

  // The same with a directory descriptor: `path` is relative to `dir_fd` as in the
  // platform's "at" calls. The guard never touches these: they always pass through.
  std::function<void(int dir_fd, const std::filesystem::path&)> remove_at;
  std::function<void(int dir_fd, const std::filesystem::path&)> unlink_at;
  std::function<void(int dir_fd, const std::filesystem::path&)> rmdir_at;
  std::function<void(int dir_fd, const std::filesystem::path&, bool ignore_errors, const RmtreeOnError& on_error)>
      rmtree_at;
};

// The process-wide table (guarded when the guard is active).
DeleteOps& ops();
// The plain operations, never guarded.
const DeleteOps& unguarded();

// Thrown when the bulk-delete guard refuses a deletion: the process is to end with
// `status` (1). It is deliberately not a std::exception, so that handlers for ordinary
// failures let it pass and clean-up held by the callers still runs on its way out. When
// nothing catches it, the guard's terminate handler ends the process with `status`.
// A program's main may catch it and return `status`.
struct ExitRequest {
  int status;
};

}  // namespace tessaro::guard
