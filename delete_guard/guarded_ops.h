#pragma once
// The guarded versions of the deletion operations: each decides between passing the
// call through to the saved plain operation and moving the entry to the trash.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "delete_guard/delete_ops.h"

namespace tessaro::guard {

struct GuardPolicy {
  DeleteOps orig;                      // the operations as they were before the guard
  std::vector<std::string> tmp_roots;  // comparison forms (build_os_tmp_dirs)
  // Moves one entry, given by its absolute path, to the trash; throws on failure.
  std::function<void(const std::string& abs_path)> try_trash;
};

// Pass-through (the caller's own arguments go to `orig` unchanged) when: a directory
// descriptor is given; the path is empty; the absolute path is exempt (inside a temp
// root, or a package installer's temporary backup); the entry is missing or cannot be
// examined; the entry is of the wrong kind for the operation (a link is never a
// directory here); or, for rmdir, the directory is not empty or cannot be listed.
// Otherwise the entry goes to the trash. A failure of the trash propagates, except that
// rmtree honours ignore_errors and on_error (told TreeStep::rmtree), and path_unlink's
// missing_ok makes a missing entry a success without any call.
DeleteOps make_guarded_ops(std::shared_ptr<const GuardPolicy> policy);

}  // namespace tessaro::guard
