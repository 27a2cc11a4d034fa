/*
 * Moves an entry into a trash directory and writes the info file that records where it came from
 * and when. freedesktop_trash compares devices to choose between the home trash and one on the
 * entry's own volume, and trash_move does the work for either. There the info file is created
 * first, as a claim on the name, and the entry follows by rename, or by copy and removal where a
 * rename cannot cross devices. When the move fails, the claim is taken back through the unguarded
 * operations.
 */
#include "delete_guard/freedesktop_trash.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "common/split.h"
#include "delete_guard/cross_device_move.h"
#include "delete_guard/paths.h"

namespace fs = std::filesystem;

namespace tessaro::guard {
namespace {

[[noreturn]] void fail(const char* what, const std::string& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". The parent of "/" is "/" itself, which is
// what ends the climb in make_dirs.
std::string parent_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The root already ends in a slash: "/" and ".Trash" give "/.Trash", not "//.Trash".
std::string join(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` with `mode` and its missing parents with the default mode.
void make_dirs(const std::string& path, mode_t mode) {
  // An existing directory, or a link to one, is accepted and keeps its mode.
  if (is_dir(path)) return;
  std::string parent = parent_of(path);
  if (parent != path && !is_dir(parent)) make_dirs(parent, 0777);
  // Another process may create the directory between the check and this call; that counts as
  // success as long as it is a directory.
  if (::mkdir(path.c_str(), mode) != 0 && !(errno == EEXIST && is_dir(path))) {
    fail("cannot create directory", path, errno);
  }
}

// Present even when it is a link that leads nowhere: such an entry must not be
// replaced by the next entry of the same name.
bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_mount(const std::string& path) {
  struct stat st {}, up {};
  // For a link, "path/.." would lead to the parent of its target and say nothing about the link's
  // own place.
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  if (::lstat(join(path, "..").c_str(), &up) != 0) return false;
  // A mount point lies on another device than its parent. "/" is its own parent, so there the
  // inode numbers are equal.
  return st.st_dev != up.st_dev || st.st_ino == up.st_ino;
}

std::string deletion_date() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// Whether the entry lies below `top` is judged with links resolved, but the value is built from
// the paths as named. With `top` "/home/u/.local/share", the entry
// "/home/u/.local/share/app/n.txt" gives "app/n.txt" and "/home/u/n.txt" stays absolute.
std::string info_text(const std::string& path, const std::string& top) {
  std::string abs_top = abs_path(top);
  bool below = is_same_or_below(resolve_links(abs_top), resolve_links(path));
  std::string value = below ? relative_path(path, abs_top) : path;
  return "[Trash Info]\nPath=" + trashinfo_encode(value) + "\nDeletionDate=" + deletion_date() + "\n";
}

// On false, errno still holds the reason, and the caller reads it before making any other call.
bool write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Uses the plain unlink so that the info file is not itself sent to the trash. A failure here is
// swallowed, because the caller is about to report the one that matters.
void drop_info(const FreedesktopTrash& t, const std::string& info) {
  try {
    t.plain.unlink(info);
  } catch (const std::exception&) {
  }
}

// rename() that never replaces an entry which appeared at `to` since its name was
// chosen. Falls back to a plain rename where the file system cannot promise that.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL may mean that the flag is not supported, but also that a directory was to move into
  // itself; in the second case the plain rename fails with EINVAL again.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

FreedesktopTrash freedesktop_from_environment(const DeleteOps& plain) {
  FreedesktopTrash t;
  t.uid = ::getuid();
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    t.home = home;
  } else {
    passwd pw{}, *found = nullptr;
    // Holds the strings that `pw` points to, so the home path is copied out before the buffer
    // goes.
    std::vector<char> buf(16384);
    if (::getpwuid_r(t.uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
      throw std::runtime_error("no home directory for user " + std::to_string(t.uid));
    }
    t.home = pw.pw_dir;
  }
  const char* data = std::getenv("XDG_DATA_HOME");
  t.data_home = data != nullptr && *data != '\0' ? std::string(data) : join(t.home, ".local/share");
  t.home_trash = join(t.data_home, "Trash");
  t.plain = plain;
  return t;
}

std::string trashinfo_encode(std::string_view bytes) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    // A plain char may be negative from 0x80 on and would give a wrong index into HEX. As
    // unsigned, 0xC3 gives 12 and 3, hence "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c <= 0x7E) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

std::pair<std::string, std::string> split_trash_name(std::string_view name) {
  std::size_t lead = name.find_first_not_of('.');
  std::size_t dot = name.find_last_of('.');
  // In ".bashrc" the last dot is at 0 and the first other character at 1, so the name stays whole
  // and a counter goes to its end, ".bashrc.1". In "..hidden.txt" the values are 8 and 2, and it
  // splits into "..hidden" and ".txt".
  if (lead == std::string_view::npos || dot == std::string_view::npos || dot < lead) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

// For "/a/x" and base "/a/b/c" one component is shared; the two left in the base give "../..",
// then "x" follows: "../../x".
std::string relative_path(std::string_view path, std::string_view base) {
  auto p = split(path, '/', Empties::drop), b = split(base, '/', Empties::drop);
  std::size_t common = 0;
  while (common < p.size() && common < b.size() && p[common] == b[common]) ++common;
  std::string rel;
  for (std::size_t i = common; i < b.size(); ++i) rel += rel.empty() ? ".." : "/..";
  for (std::size_t i = common; i < p.size(); ++i) rel += (rel.empty() ? "" : "/") + std::string(p[i]);
  return rel.empty() ? "." : rel;
}

std::string volume_root_of(const std::string& abs_path) {
  // Links are resolved first, because the climb only cuts text off the path and would otherwise
  // follow the link's location instead of its target's.
  std::string p = resolve_links(abs_path);
  while (p != "/" && !is_mount(p)) p = parent_of(p);
  return p;
}

std::string find_ext_volume_trash(const std::string& volume_root, unsigned uid) {
  std::string dot_trash = join(volume_root, ".Trash");
  struct stat st {};
  // lstat() keeps a link named .Trash from counting as the shared directory.
  bool shared = ::lstat(dot_trash.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  std::string trash = shared ? join(dot_trash, std::to_string(uid)) : join(volume_root, ".Trash-" + std::to_string(uid));
  make_dirs(trash, 0700);
  return trash;
}

void trash_move(const FreedesktopTrash& t, const std::string& path, const std::string& trash, const std::string& top) {
  std::string files = join(trash, "files");
  std::string info_dir = join(trash, "info");
  make_dirs(files, 0700);
  make_dirs(info_dir, 0700);

  std::string name = fs::path(path).filename().native();
  // A path that ends in a slash has no file name, and neither has "/".
  if (name.empty()) fail("cannot move to the trash", path, EINVAL);
  auto [base, ext] = split_trash_name(name);
  // Made while the entry is still in place, since its links are resolved, and once for all
  // candidates, as it does not contain the name in the trash.
  std::string content = info_text(path, top);

  for (unsigned counter = 0;; ++counter) {
    // "report.pdf" is tried first, then "report.1.pdf", "report.2.pdf" and so on.
    std::string candidate = counter == 0 ? name : base + "." + std::to_string(counter) + ext;
    std::string dst = join(files, candidate);
    std::string info = join(info_dir, candidate + ".trashinfo");
    // Either half being taken rules the name out, so that an entry and its info file always share
    // one name.
    if (present(dst) || present(info)) continue;
    // The check above can be outdated by now. O_EXCL makes creation the real claim: of two moves
    // after the same name, only one succeeds.
    int fd = ::open(info.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // taken by a concurrent move
      fail("cannot create trash info", info, errno);
    }
    bool written = write_all(fd, content);
    int write_err = errno;
    // A close() error counts only if the writing went well; otherwise the earlier error is kept.
    if (::close(fd) != 0 && written) {
      written = false;
      write_err = errno;
    }
    if (!written) {
      drop_info(t, info);
      fail("cannot write trash info", info, write_err);
    }
    int err = rename_no_replace(path, dst);
    if (err == 0) return;
    if (err == EEXIST) {  // an entry of that name appeared in "files" meanwhile
      drop_info(t, info);
      continue;
    }
    if (err != EXDEV) {
      drop_info(t, info);
      fail("cannot move to the trash", path, err);
    }
    try {
      // The copy refuses an existing `dst`, and removing the source with the plain operations does
      // not lead back into the trash.
      move_across_devices(path, dst, t.plain);
      return;
    } catch (...) {
      drop_info(t, info);
      throw;
    }
  }
}

void freedesktop_trash(const FreedesktopTrash& t, const std::string& abs_path) {
  struct stat entry {}, home {};
  if (::lstat(abs_path.c_str(), &entry) != 0) fail("cannot stat", abs_path, errno);
  if (::lstat(t.home.c_str(), &home) != 0) fail("cannot stat", t.home, errno);
  // The home directory's device decides, not the data home's. If the two differ, the rename in
  // trash_move reports EXDEV and the entry is copied.
  if (entry.st_dev == home.st_dev) return trash_move(t, abs_path, t.home_trash, t.data_home);
  std::string root = volume_root_of(abs_path);
  std::string trash = find_ext_volume_trash(root, t.uid);
  try {
    trash_move(t, abs_path, trash, root);
  } catch (const fs::filesystem_error& e) {
    // Only a cross-device error leads to a second try, in the home trash; any other failure goes
    // to the caller.
    if (e.code().value() != EXDEV) throw;
    trash_move(t, abs_path, t.home_trash, t.data_home);
  }
}

}  // namespace tessaro::guard
