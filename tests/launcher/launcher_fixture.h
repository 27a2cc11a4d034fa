#pragma once
// A launcher run in a sandbox of its own: HOME, the temporary directory (where the lock
// lives) and the data directory are fresh directories, and nothing of the caller's
// environment decides where data goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/launcher/child.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {

inline std::filesystem::path launcher_binary() { return TESSARO_LAUNCHER_BINARY; }
// The launcher built for the installed layout (meaningful once installed).
inline std::filesystem::path installed_launcher_binary() { return TESSARO_INSTALLED_LAUNCHER_BINARY; }

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The port a server process was told to listen on; 0 when it has none.
inline int port_of(pid_t server) {
  auto args = process_args(server);
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--port") return std::stoi(args[i + 1]);
  }
  return 0;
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
    for (const char* dir : {"home", "tmp", "data"}) std::filesystem::create_directories(root_ / dir);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path lock() const {
    return root_ / "tmp" / ("tessaro-desktop-" + std::to_string(getuid()) + ".lock");
  }
  std::filesystem::path port_file() const {
    return root_ / "tmp" / ("tessaro-desktop-" + std::to_string(getuid()) + ".port");
  }
  std::filesystem::path preference() const {
    return home() / ".local" / "share" / "TessaroLauncher" / "datadir.txt";
  }

  ChildOptions options(std::vector<std::string> args) const {
    ChildOptions o;
    o.args = std::move(args);
    o.env = {{"HOME", home().string()},
             {"TMPDIR", (root_ / "tmp").string()},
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
