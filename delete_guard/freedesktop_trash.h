#pragma once
// The trash of Linux and other free desktops: trash directories with "files" and
// "info", one in the data home and one per other volume.
#include <string>
#include <string_view>
#include <utility>

#include "delete_guard/delete_ops.h"

namespace tessaro::guard {

struct FreedesktopTrash {
  unsigned uid = 0;
  std::string home;        // the home directory, whose device decides home trash or volume trash
  std::string data_home;   // XDG_DATA_HOME, or ~/.local/share
  std::string home_trash;  // data_home/Trash
  DeleteOps plain;         // unguarded operations for clean-up and the cross-device move
};

// The state from the environment: the user id, HOME (else the password database),
// XDG_DATA_HOME when set and not empty. Throws when no home directory can be found.
FreedesktopTrash freedesktop_from_environment(const DeleteOps& plain);

// Moves the entry at `abs_path` (absolute, links not resolved; a final link is moved as
// the link) into the home trash when it lies on the home directory's device, else into
// the trash of its own volume. Throws std::filesystem::filesystem_error.
void freedesktop_trash(const FreedesktopTrash& t, const std::string& abs_path);

// The trash directory on the volume mounted at `volume_root`: .Trash/<uid> when .Trash
// is a real directory with the sticky bit, else .Trash-<uid>; created (0700) when missing.
std::string find_ext_volume_trash(const std::string& volume_root, unsigned uid);

// The mount point holding `abs_path` once every link in it is resolved.
std::string volume_root_of(const std::string& abs_path);

// Moves `path` into trash/files under a free name and writes its info file, with a Path
// relative to `top` when the entry lies below it.
void trash_move(const FreedesktopTrash& t, const std::string& path, const std::string& trash, const std::string& top);

// The Path value: bytes 0x20..0x7E as themselves, every other byte as %XX (upper case).
std::string trashinfo_encode(std::string_view bytes);

// Base and extension, split before the last "." that is not one of the leading dots.
std::pair<std::string, std::string> split_trash_name(std::string_view name);

// `path` relative to `base`, both absolute and normalised, by their components.
std::string relative_path(std::string_view path, std::string_view base);

}  // namespace tessaro::guard
