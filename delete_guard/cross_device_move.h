#pragma once
// Moving an entry where a rename cannot: copy, then remove the source.
#include <string>

#include "delete_guard/delete_ops.h"

namespace tessaro::guard {

// Copies `src` to `dst` (which must not exist) and then removes `src` with `plain`, the
// unguarded operations, so that the removal never comes back through the guard. A file
// keeps its content, permission bits and times; a symbolic link is copied as a link; a
// directory is copied with everything below it, links inside as links, and gets its
// permission bits and times after its content. Other kinds (pipes, sockets, devices)
// are refused. Throws std::filesystem::filesystem_error; on failure the source stays
// and a partial copy may be left at `dst`.
void move_across_devices(const std::string& src, const std::string& dst, const DeleteOps& plain);

}  // namespace tessaro::guard
