#pragma once
// The server's command line and the start-up steps that depend only on it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::app {

struct ServerArgs {
  std::optional<std::string> port;        // value after the first "--port"
  std::optional<std::string> parent_pid;  // value after the first "--parent-pid"
  bool seed_only = false;
  bool reseed = false;
};

// Options count only as whole arguments; the first occurrence wins; an option without a
// following argument has no value. Everything else ("--host X" included) is ignored.
ServerArgs parse_args(const std::vector<std::string>& args);

// The data directory: TESSARO_DATA_DIR when set and not empty, else user_data_dir("Tessaro")
// (~/.local/share/Tessaro, or under XDG_DATA_HOME for a fresh installation); created (owner-only when created here); the home fallback ~/Tessaro when that fails.
// Throws std::runtime_error when the fallback fails too.
std::filesystem::path get_data_dir();

// Whether start-up builds the indexes of recently used courses in the background: yes
// unless TESSARO_WARM_INDEXES is "0" (for runs that count or time builds themselves).
bool warm_indexes_enabled();

// The six-line banner.
std::string banner(int port, const std::filesystem::path& data_dir);

}  // namespace tessaro::app
