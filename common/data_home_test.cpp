/*
 * Runs the folder lookup against a throwaway home under the temporary directory, with HOME and
 * XDG_DATA_HOME replaced for the length of a scope. The environment belongs to the whole process,
 * so each replacement is undone by a destructor, also when a test leaves early.
 */
#include "common/data_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace tessaro {
namespace {

// Sets a variable for one scope (nothing: unset) and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change below, since setenv or unsetenv may invalidate the pointer getenv
    // returned.
    if (const char* old = getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Not copied: the name must outlive the object, as the string literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserDataDir, ClassicFolderWinsOnceItExistsElseXdgDataHome) {
  // The process id keeps test processes running at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("data-home-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home");
  ScopedEnv home("HOME", (root / "home").string());
  const fs::path classic = root / "home" / ".local" / "share" / "Tessaro";
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    bool classic_exists;
    fs::path expected;
  };
  const Case cases[] = {
      {"no XDG_DATA_HOME", std::nullopt, false, classic},
      {"empty XDG_DATA_HOME", "", false, classic},
      {"relative XDG_DATA_HOME is ignored", "xdg", false, classic},
      {"absolute XDG_DATA_HOME, fresh installation", (root / "xdg").string(), false, root / "xdg" / "Tessaro"},
      {"existing installation keeps its folder", (root / "xdg").string(), true, classic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the classic folder, whatever the case before it created.
    fs::remove_all(root / "home" / ".local");
    if (c.classic_exists) fs::create_directories(classic);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(user_data_dir("Tessaro"), c.expected);
    EXPECT_EQ(fs::exists(root / "xdg"), false);  // nothing is created
  }
  fs::remove_all(root);
}

TEST(UserHomeDir, HomeVariableFirst) {
  ScopedEnv home("HOME", "/some/home");
  EXPECT_EQ(user_home_dir(), "/some/home");
  // Destroyed before the outer object, so HOME goes back to "/some/home" first and then to its
  // original value.
  ScopedEnv empty("HOME", "");
  EXPECT_NE(user_home_dir(), "");  // the password database (or "/") answers
}

}  // namespace
}  // namespace tessaro
