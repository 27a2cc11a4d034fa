#pragma once
// A launcher run in a sandbox of its own: HOME, the temporary directory, the runtime
// directory (where the lock lives) and the data directory are fresh directories, and
// nothing of the caller's environment decides where data goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/launcher/child.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {

inline std::filesystem::path launcher_binary() { return TESSARO_LAUNCHER_BINARY; }
// The launcher built for the installed layout (meaningful once installed).
inline std::filesystem::path installed_launcher_binary() { return TESSARO_INSTALLED_LAUNCHER_BINARY; }

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The port a server process listens on: what it wrote to its "--port-file" when it was
// given one, else its "--port"; 0 when it has neither (or has not written the file yet).
inline int port_of(pid_t server) {
  auto args = process_args(server);
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--port-file") {
      const std::string text = read_file(args[i + 1]);
      return text.empty() ? 0 : std::stoi(text);
    }
  }
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--port") return std::stoi(args[i + 1]);
  }
  return 0;
}

// The access token a server process was given in TESSARO_TOKEN; empty when none.
inline std::string token_of(pid_t server) {
  const std::string prefix = "TESSARO_TOKEN=";
  for (const std::string& entry : process_environment(server)) {
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  }
  return {};
}

// A launcher's server as a test reaches it: it knows only the token its launcher made,
// not the test servers' one that http_client.h sends.
struct ServerAccess {
  int port = 0;
  std::string token;  // empty: none is sent
};
inline ServerAccess access_of(pid_t server) { return {port_of(server), token_of(server)}; }

inline HttpReply request(const ServerAccess& to, const std::string& method, const std::string& target,
                         const std::string& body = "") {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(to.port) + "\r\n";
  if (!to.token.empty()) text += "X-Tessaro-Token: " + to.token + "\r\n";
  if (!body.empty()) text += "Content-Type: application/json\r\n";
  if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return http_raw(to.port, text + "Connection: close\r\n\r\n" + body);
}
inline HttpReply get(const ServerAccess& to, const std::string& target) { return request(to, "GET", target); }
inline HttpReply post_json(const ServerAccess& to, const std::string& target, const Json& body) {
  return request(to, "POST", target, body.dump());
}

// A server child of `launcher` other than `old`, once one runs; 0 after `seconds`.
inline pid_t server_other_than(pid_t launcher, pid_t old, double seconds) {
  pid_t found = 0;
  eventually(
      [&] {
        for (pid_t child : child_pids(launcher)) {
          auto args = process_args(child);
          if (child != old && !args.empty() && args[0] == server_binary().string()) found = child;
        }
        return found != 0;
      },
      seconds);
  return found;
}

class LauncherSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("launcher");
    for (const char* dir : {"home", "tmp", "data", "run"}) std::filesystem::create_directories(root_ / dir);
    std::filesystem::permissions(run_dir(), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path home() const { return root_ / "home"; }
  // XDG_RUNTIME_DIR: the user's alone (0700), so the launcher keeps its files there.
  std::filesystem::path run_dir() const { return root_ / "run"; }
  std::filesystem::path state_dir() const { return home() / ".local" / "share" / "TessaroLauncher"; }
  static std::string instance_name(const char* extension) {
    return "tessaro-desktop-" + std::to_string(getuid()) + "." + extension;
  }
  std::filesystem::path lock() const { return run_dir() / instance_name("lock"); }
  std::filesystem::path port_file() const { return run_dir() / instance_name("port"); }
  // Where the server of the launcher `launcher` writes its port.
  std::filesystem::path server_port_file(pid_t launcher) const {
    return run_dir() / instance_name((std::to_string(launcher) + ".server-port").c_str());
  }
  // Where older versions kept the lock: the shared temporary directory.
  std::filesystem::path old_lock() const { return root_ / "tmp" / instance_name("lock"); }
  std::filesystem::path preference() const { return state_dir() / "datadir.txt"; }

  ChildOptions options(std::vector<std::string> args) const {
    ChildOptions o;
    o.args = std::move(args);
    o.env = {{"HOME", home().string()},
             {"TMPDIR", (root_ / "tmp").string()},
             {"XDG_RUNTIME_DIR", run_dir().string()},
             {"TESSARO_DATA_DIR", (root_ / "data").string()},
             {"XDG_CONFIG_HOME", (home() / ".config").string()},
             {"XDG_DATA_HOME", (home() / ".local" / "share").string()}};
    // WebKit's sandbox refuses to run as root; only the tests relax it.
    if (geteuid() == 0) o.env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    return o;
  }

  std::filesystem::path root_;
};

}  // namespace tessaro::testing
