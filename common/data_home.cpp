/*
 * Finds the home and data folders from the environment and the file system, afresh on each call,
 * so a changed variable or a newly made folder alters the next answer.
 */
#include "common/data_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace tessaro {

fs::path user_home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

fs::path user_data_dir(std::string_view name) {
  fs::path classic = user_home_dir() / ".local" / "share" / name;
  // With an error code, a failed lookup counts as "not there" instead of throwing.
  std::error_code error;
  if (fs::exists(classic, error)) return classic;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg) / name;
  return classic;
}

}  // namespace tessaro
