#pragma once
// The server's command line and the start-up steps that depend only on it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::app {

struct ServerArgs {
  std::optional<std::string> port{};        // value after the first "--port"
  std::optional<std::string> parent_pid{};  // value after the first "--parent-pid"
  std::optional<std::string> port_file{};   // value after the first "--port-file"
  bool seed_only = false;
  bool reseed = false;
  bool no_token = false;  // "--no-token": no access token is asked for
  bool help = false;      // "--help": print usage_text() and end
  bool version = false;   // "--version": print version_text() and end
  // The first argument that begins with "--" but is no option ("--port=9001"), unless
  // it stands where an option takes its value: start-up then stops before it makes anything.
  std::optional<std::string> unknown{};
  bool operator==(const ServerArgs&) const = default;
};

// Options count only as whole arguments; the first occurrence wins; an option without a
// following argument has no value. The argument after an option that takes one is its
// value whatever it looks like, and is still read as an option too ("--port --no-token"
// gives both). "--host" and its value are ignored, as is every argument that does not
// begin with "--".
ServerArgs parse_args(const std::vector<std::string>& args);

// What --help prints: the options and the environment variables read.
std::string usage_text();
// What --version prints: the product name and version, one line.
std::string version_text();

// The data directory: TESSARO_DATA_DIR when set and not empty, else user_data_dir("Tessaro")
// (~/.local/share/Tessaro, or under XDG_DATA_HOME for a fresh installation); created (owner-only when created here); the home fallback ~/Tessaro when that fails.
// Throws std::runtime_error when the fallback fails too.
std::filesystem::path get_data_dir();

// The HTTP front's deadline for a whole request head, in seconds: the number in
// TESSARO_HEAD_TIMEOUT_SECONDS when it is set and not empty (more than 0, at most 86,400; tests shorten
// the wait), else `fallback`. Throws std::runtime_error for any other value.
double head_timeout_seconds(double fallback);

// The access token of this start (see server/http/access_gate.h): TESSARO_TOKEN when set
// and not empty, which is then removed from the environment so that no worker inherits
// it; otherwise one made here, `made_here`. Throws std::runtime_error for a TESSARO_TOKEN
// that is not well formed (it could not travel in a cookie).
struct AccessToken {
  std::string token;
  bool made_here = false;
};
AccessToken take_access_token();

// How the banner speaks of the token.
enum class BannerToken {
  given,      // from the launcher: the plain address
  made_here,  // the address carries it, so that a person can open the page
  off,        // --no-token: a warning line inside the block
};

// The banner: six lines, seven with the warning of --no-token.
std::string banner(int port, const std::filesystem::path& data_dir, BannerToken shown = BannerToken::given,
                   std::string_view token = {});

}  // namespace tessaro::app
