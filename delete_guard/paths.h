#pragma once
// Path forms and the tests the guarded operations make before they decide: the
// comparison form, the temp roots and the two exemptions, and the entry's own status.
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace tessaro::guard {

// `path` made absolute against the current directory and normalised lexically (no "."
// or ".." components, no doubled or trailing separators); links are not resolved.
// Throws std::filesystem::filesystem_error when a relative path meets a current
// directory that cannot be read.
std::string abs_path(std::string_view path);

// An absolute path with every symbolic link resolved, the last component included;
// from the first component that cannot be examined on, components stay as they are.
std::string resolve_links(std::string_view abs);

// The comparison form: abs_path, then resolve_links. (Case is not folded here.)
std::string path_for_compare(std::string_view path);

// True when `entry` is `root` or lies below it, compared component by component.
// Both are absolute and normalised. A root of "/" holds every path.
bool is_same_or_below(std::string_view root, std::string_view entry);

// Candidates in order: the system's temporary directory, "/tmp", "/private/tmp".
std::vector<std::string> tmp_root_candidates();
// The usable candidates' comparison forms, in order, without duplicates. Usable: not a
// file-system root and an existing directory; any failure while testing drops it.
std::vector<std::string> build_os_tmp_dirs(const std::vector<std::string>& candidates);

// Strictly below one of the temp roots (a root itself is not).
bool is_under_os_tmp_dir(std::string_view path, const std::vector<std::string>& roots);
// A package installer's temporary backup: a component other than the last is
// "site-packages" or "dist-packages", and the next begins with "~" or
// "accesstest_deleteme".
bool is_site_packages_temp_dir(std::string_view path);

enum class EntryState { present, missing, unreadable };
struct EntryStatus {
  EntryState state = EntryState::unreadable;
  struct stat st {};
};
// lstat: missing only for "no such file"; every other failure is unreadable.
EntryStatus safe_lstat(const std::string& path);
// True when listing gives no entries; a failure to list counts as not empty.
bool is_dir_empty(const std::string& path);

}  // namespace tessaro::guard
