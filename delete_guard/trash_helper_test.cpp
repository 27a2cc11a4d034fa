/*
 * Checks how the helper is named, where it is looked for and what each outcome of running it
 * means. Shell scripts stand in for the native program, written under the exact name that
 * trash_helper_name gives for this machine, so the real lookup and process start are exercised.
 * Beside the result, the tests check the memo, because it decides whether a later call tries the
 * helper at all.
 */
#include "delete_guard/trash_helper.h"

#include <sys/utsname.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "delete_guard/test_support.h"

namespace tessaro::guard {
namespace {

using testing::exists;
using testing::Scratch;
using testing::ScopedEnv;

TEST(TrashHelperName, SystemAndMappedMachine) {
  struct Case {
    const char *system, *machine;
    bool windows;
    const char* name;
  } cases[] = {
      {"Linux", "x86_64", false, "linux-x64"},   {"Linux", "aarch64", false, "linux-arm64"},
      {"Darwin", "arm64", false, "darwin-arm64"}, {"Darwin", "x86_64", false, "darwin-x64"},
      {"FreeBSD", "amd64", false, "freebsd-x64"}, {"Linux", "i686", false, "linux-i686"},
      {"Windows", "AMD64", true, "win32-x64.exe"}, {"Windows", "ARM64", true, "win32-arm64.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(trash_helper_name(c.system, c.machine, c.windows), c.name);
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  // The overload without arguments must agree with the mapping applied to what uname reports,
  // whatever machine runs the test.
  EXPECT_EQ(trash_helper_name(), trash_helper_name(u.sysname, u.machine, false));
}

TEST(TrashHelperName, DirectoryFromTheVariableOrBesideTheGuard) {
  std::string name = trash_helper_name();
  {
    ScopedEnv dir("NIMBRA_TRASH_DIR", "/opt/helpers");
    EXPECT_EQ(get_trash_bin("/app/bin"), "/opt/helpers/" + name);
  }
  // An empty variable must count as unset; taken literally, it would give a path directly under
  // the root.
  for (std::optional<std::string> unset : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv dir("NIMBRA_TRASH_DIR", unset);
    EXPECT_EQ(get_trash_bin("/app/bin"), "/app/bin/../nimbra-trash/" + name);
  }
}

// A folder for the helper, named by NIMBRA_TRASH_DIR while the fixture lives.
struct HelperDir {
  // The scratch folder comes first because the other paths are built from it. The helper itself is
  // not created here, so a test that writes no script has a missing helper.
  Scratch s;
  std::string helper = s / ("helpers/" + trash_helper_name());
  ScopedEnv env{"NIMBRA_TRASH_DIR", s / "helpers"};
  std::atomic<HelperMemo> memo{HelperMemo::untried};
  std::string target = s.make_file("victim.txt");

  bool run(std::chrono::milliseconds limit = TRASH_HELPER_TIME_LIMIT) {
    // The guard's folder plays no part, since the fixture sets NIMBRA_TRASH_DIR and get_trash_bin
    // prefers it.
    return try_trash_via_binary(target, "/unused", memo, limit);
  }
};

TEST(TrashHelper, PresentMovesTheEntryAndIsRemembered) {
  HelperDir h;
  // The helper's only argument is the path; it records it and moves the entry away.
  testing::write_script(h.helper, "printf '%s|%s' \"$#\" \"$1\" > \"$1.args\"; mv \"$1\" \"$1.moved\"");
  EXPECT_TRUE(h.run());
  EXPECT_EQ(h.memo.load(), HelperMemo::available);
  EXPECT_EQ(testing::read_file(h.target + ".args"), "1|" + h.target);
  EXPECT_FALSE(exists(h.target));
}

TEST(TrashHelper, AbsentIsNotLookedForAgain) {
  HelperDir h;
  EXPECT_FALSE(h.run());
  EXPECT_EQ(h.memo.load(), HelperMemo::missing);
  // From here on the helper exists, so only the memo can keep it from running; the .ran file would
  // give a run away.
  testing::write_script(h.helper, "touch \"$1.ran\"");
  EXPECT_FALSE(h.run());
  EXPECT_FALSE(exists(h.target + ".ran"));
}

TEST(TrashHelper, UnusableHelpersLeaveTheWorkToTheBackEnd) {
  struct Case {
    const char* name;
    std::string body;
    mode_t mode;
    std::chrono::milliseconds limit;
  } cases[] = {
      {"not permitted", "exit 0", 0644, TRASH_HELPER_TIME_LIMIT},
      {"time limit", "sleep 5", 0755, std::chrono::milliseconds(200)},
  };
  for (const Case& c : cases) {
    HelperDir h;
    // write_script makes the file executable, and the chmod after it takes that away again for the
    // 0644 case. The other case sleeps 5 seconds against a limit of 200 ms.
    testing::write_script(h.helper, c.body);
    ::chmod(h.helper.c_str(), c.mode);
    EXPECT_FALSE(h.run(c.limit)) << c.name;
    // Neither outcome is remembered, so a helper that is refused or slow once gets another chance.
    EXPECT_EQ(h.memo.load(), HelperMemo::untried) << c.name;
    EXPECT_TRUE(exists(h.target)) << c.name;
  }
}

TEST(TrashHelper, AReportedFailureEndsTheAttempt) {
  // The cases cover silent failure, where the status becomes the reason; error output, where the
  // trimmed text replaces the status; and death by a signal, which shows as the negative signal
  // number, here -9.
  struct Case {
    std::string body, message;
  } cases[] = {
      {"exit 2", "[safe-delete] 操作失败: exit 2"},
      {"printf '  \\n disk full \\n\\n' >&2; exit 3", "[safe-delete] 操作失败: disk full"},
      {"kill -9 $$", "[safe-delete] 操作失败: exit -9"},
  };
  for (const Case& c : cases) {
    HelperDir h;
    testing::write_script(h.helper, c.body);
    try {
      h.run();
      ADD_FAILURE() << "no failure for " << c.body;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // A helper that ran and failed is not marked as missing, so it is tried again for the next
    // entry.
    EXPECT_EQ(h.memo.load(), HelperMemo::untried);
  }
}

TEST(TrashHelper, OtherStartFailuresPropagate) {
  HelperDir h;
  std::filesystem::create_directories(std::filesystem::path(h.helper).parent_path());
  // The literal is split after \x7f because the E that follows is a hexadecimal digit and would be
  // read as part of the escape.
  testing::write_file(h.helper, "\x7f" "ELF not really", 0755);  // executable, but no program
  EXPECT_THROW(h.run(), std::system_error);
  EXPECT_EQ(h.memo.load(), HelperMemo::untried);
}

}  // namespace
}  // namespace tessaro::guard
