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
