#pragma once
// The launcher's command line and the whole-number reading it shares with the lock.
#include <optional>
#include <string>
#include <string_view>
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

// A decimal whole number as a person would type it: blanks around it, an optional sign,
// ASCII digits with single underscores between them. Nothing when the text is not one
// or does not fit in a long long.
std::optional<long long> parse_whole_number(std::string_view text);

}  // namespace tessaro::launcher
