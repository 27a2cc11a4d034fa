#pragma once
// The launcher's command line.
#include <optional>
#include <string>
#include <vector>

namespace tessaro::launcher {

struct LauncherOptions {
  bool server_only = false;  // "--server-only": no window, serve until Ctrl+C
  bool multi = false;        // "--multi": skip the single-instance lock
  bool help = false;         // "--help": print usage_text() and end
  bool version = false;      // "--version": print version_text() and end
  std::optional<int> port;   // value after the first "--port", when one follows
  // The first argument that is neither an option nor the value of a "--port": a course bundle
  // to import (what a file manager passes for "open with").
  std::optional<std::string> bundle;
};

// Reads the arguments after the program name. Flags are matched as whole arguments,
// anywhere and in any order; other arguments that begin with "-" are ignored. Throws
// std::invalid_argument when the value after "--port" is not a decimal whole number (no
// range test beyond int).
LauncherOptions parse_args(const std::vector<std::string>& args);

// What --help prints: the arguments, the options and TESSARO_DATA_DIR.
std::string usage_text();
// What --version prints: the product name and version, one line.
std::string version_text();

}  // namespace tessaro::launcher
