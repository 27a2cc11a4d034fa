#pragma once
// The launcher's command line.
#include <optional>
#include <string>
#include <vector>

namespace tessaro::launcher {

struct LauncherOptions {
  bool server_only = false;  // "--server-only": no window, serve until Ctrl+C
  bool multi = false;        // "--multi": skip the single-instance lock
  std::optional<int> port;   // value after the first "--port", when one follows
};

// Reads the arguments after the program name. Flags are matched as whole arguments,
// anywhere and in any order; other arguments are ignored. Throws std::invalid_argument
// when the value after "--port" is not a decimal whole number (no range test beyond int).
LauncherOptions parse_args(const std::vector<std::string>& args);

}  // namespace tessaro::launcher
