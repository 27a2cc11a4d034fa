/*
 * Turns paths into forms that can be compared, and classifies entries for the deletion guard.
 * abs_path works on the text; resolve_links then reads the disk to replace links, and
 * path_for_compare chains the two. is_under_os_tmp_dir resolves the path it is given but not the
 * roots, so these must already be in comparison form, as build_os_tmp_dirs returns them.
 * safe_lstat and is_dir_empty report failures in their result instead of throwing.
 */
#include "delete_guard/paths.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <system_error>

#include "common/split.h"

namespace tessaro::guard {
namespace {

// Link targets followed while resolving one path before the rest is kept as it is.
constexpr int MAX_LINKS = 40;

std::vector<std::string> split_components(std::string_view path) {
  return split<std::string>(path, '/', Empties::drop);
}

std::string join_components(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out;
}

std::string current_dir() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) throw std::filesystem::filesystem_error("cannot read the current directory", ec);
  return cwd.string();
}

}  // namespace

// Purely lexical: "." is dropped and ".." takes away the name before it, or nothing at the root,
// so "/a/../../b" gives "/b". An empty path yields the current directory.
std::string abs_path(std::string_view path) {
  std::string full = !path.empty() && path.front() == '/' ? std::string(path) : current_dir() + "/" + std::string(path);
  std::vector<std::string> out;
  for (std::string& part : split_components(full)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(part));
  }
  return join_components(out);
}

// Takes components from the front of a queue and puts a link's target back at the front, so links
// inside the target are resolved too. With /a linking to /b, "/a/c" becomes "/b/c".
std::string resolve_links(std::string_view abs) {
  std::deque<std::string> pending;
  for (std::string& part : split_components(abs)) pending.push_back(std::move(part));
  std::vector<std::string> resolved;
  int links = 0;
  bool stuck = false;  // a component could not be examined: keep the rest unchanged
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
    if (stuck) continue;
    std::string candidate = join_components(resolved);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) {
      stuck = true;
      continue;
    }
    // Past the limit a link stays in the result under its own name, which ends a cycle of links.
    if (!S_ISLNK(st.st_mode) || ++links > MAX_LINKS) continue;
    std::string target(4096, '\0');
    ssize_t n = ::readlink(candidate.c_str(), target.data(), target.size());
    // A completely filled buffer may hold a cut-off target, so it counts as a failure.
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
      stuck = true;
      continue;
    }
    target.resize(static_cast<std::size_t>(n));
    // A relative target replaces the link's own name, an absolute one the whole prefix.
    resolved.pop_back();
    if (!target.empty() && target.front() == '/') resolved.clear();
    std::vector<std::string> target_parts = split_components(target);
    pending.insert(pending.begin(), target_parts.begin(), target_parts.end());
  }
  return join_components(resolved);
}

std::string path_for_compare(std::string_view path) { return resolve_links(abs_path(path)); }

bool is_same_or_below(std::string_view root, std::string_view entry) {
  if (root == "/") return !entry.empty() && entry.front() == '/';
  if (entry.size() < root.size() || entry.compare(0, root.size(), root) != 0) return false;
  // The slash test keeps "/tmpfoo" from counting as below "/tmp".
  return entry.size() == root.size() || entry[root.size()] == '/';
}

std::vector<std::string> tmp_root_candidates() {
  std::vector<std::string> out;
  std::error_code ec;
  std::filesystem::path sys = std::filesystem::temp_directory_path(ec);
  if (!ec) out.push_back(sys.string());
  out.emplace_back("/tmp");
  out.emplace_back("/private/tmp");
  return out;
}

std::vector<std::string> build_os_tmp_dirs(const std::vector<std::string>& candidates) {
  std::vector<std::string> roots;
  for (const std::string& c : candidates) {
    if (c.empty()) continue;
    std::string form;
    try {
      form = path_for_compare(c);
    } catch (const std::exception&) {
      continue;
    }
    struct stat st {};
    // A root of "/" would exempt everything below it from the trash.
    if (form == "/" || ::stat(form.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    bool seen = false;
    for (const std::string& r : roots) seen = seen || r == form;
    if (!seen) roots.push_back(std::move(form));
  }
  return roots;
}

bool is_under_os_tmp_dir(std::string_view path, const std::vector<std::string>& roots) {
  std::string form = path_for_compare(path);
  for (const std::string& root : roots) {
    if (form != root && is_same_or_below(root, form)) return true;
  }
  return false;
}

bool is_site_packages_temp_dir(std::string_view path) {
  std::vector<std::string> parts = split_components(path_for_compare(path));
  // Stops one short because parts[i + 1] is read; a final site-packages has no next name to test.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] != "site-packages" && parts[i] != "dist-packages") continue;
    const std::string& next = parts[i + 1];
    if (next.starts_with("~") || next.starts_with("accesstest_deleteme")) return true;
  }
  return false;
}

EntryStatus safe_lstat(const std::string& path) {
  EntryStatus s;
  if (::lstat(path.c_str(), &s.st) == 0) {
    s.state = EntryState::present;
  } else {
    s.state = errno == ENOENT ? EntryState::missing : EntryState::unreadable;
  }
  return s;
}

bool is_dir_empty(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  if (empty && errno != 0) empty = false;
  ::closedir(dir);
  return empty;
}

}  // namespace tessaro::guard
