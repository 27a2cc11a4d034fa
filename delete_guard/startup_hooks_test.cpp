/*
 * Runs chain_startup_hook and load_startup_hook on registries built by hand, with small hook
 * objects that leave a marker line, report a failure or need an absent library. Each test checks
 * what the hook did and then the registry's state, since the chain has to restore the registration
 * whether the hook ran, was missing or failed. The process-wide registry from startup_hooks is not
 * used, so the tests share no search path.
 */
#include "delete_guard/startup_hooks.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "delete_guard/test_support.h"

namespace tessaro::guard {
namespace {

using testing::Scratch;
using testing::ScopedEnv;

const std::string HOOKS = GUARD_TEST_HOOKS;
const std::string MARKER_DIR = HOOKS + "/guard_hook_marker";
const std::string FAILING_DIR = HOOKS + "/guard_hook_failing";
const std::string NEEDS_DEP_DIR = HOOKS + "/guard_hook_needs_dep";

// Members are initialised in this order: the scratch folder first, since the other paths lie in
// it, and the variable last, since it takes the marker's path. The marker hook appends one line
// per run, so the number of newlines is the number of runs.
struct HookFixture {
  Scratch s;
  std::string self_dir = s.make_dir("self");
  std::string marker = s / "marker";
  ScopedEnv env{"GUARD_HOOK_MARKER", marker};
  int marker_lines() const {
    std::string text = testing::exists(marker) ? testing::read_file(marker) : "";
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST(StartupHooks, WithoutAnotherHookNothingHappens) {
  HookFixture f;
  HookRegistry r{{}, "guard"};
  ::testing::internal::CaptureStderr();
  chain_startup_hook(r, f.self_dir, "guard");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The path started empty and self_dir is now on it: the restore step inserts the folder whenever
  // it finds it absent.
  EXPECT_EQ(r.search_path, std::vector<std::string>{f.self_dir});
  EXPECT_EQ(r.loaded, "guard");
}

TEST(StartupHooks, TheNextHookRunsOnceAndTheOwnFolderIsSkipped) {
  HookFixture f;
  // A hook in the guard's own folder would fail; it must not be the one that runs.
  std::filesystem::copy_file(FAILING_DIR + "/" + STARTUP_HOOK_FILE, f.self_dir + "/" + STARTUP_HOOK_FILE);
  // The trailing slash makes this entry differ from self_dir as text. It must still be recognised
  // as the own folder, and it comes back in the plain spelling.
  HookRegistry r{{f.self_dir + "/", MARKER_DIR, FAILING_DIR}, "guard"};
  chain_startup_hook(r, f.self_dir, "guard");
  EXPECT_EQ(f.marker_lines(), 1);
  EXPECT_EQ(r.search_path, (std::vector<std::string>{f.self_dir, MARKER_DIR, FAILING_DIR}));
  EXPECT_EQ(r.loaded, "guard");
  // While something is registered, loading does nothing.
  load_startup_hook(r);
  EXPECT_EQ(f.marker_lines(), 1);
}

TEST(StartupHooks, TheOwnFolderReturnsToTheFrontOnlyWhenItWasTakenOut) {
  HookFixture f;
  // Only the first self_dir is taken out. The second is still on the path afterwards, so nothing
  // is inserted in front and three entries remain of four.
  HookRegistry r{{MARKER_DIR, f.self_dir, "/elsewhere", f.self_dir}, "guard"};
  chain_startup_hook(r, f.self_dir, "guard");
  EXPECT_EQ(r.search_path, (std::vector<std::string>{MARKER_DIR, "/elsewhere", f.self_dir}));
}

TEST(StartupHooks, AMissingDependencyIsReportedAndForgiven) {
  HookFixture f;
  HookRegistry r{{NEEDS_DEP_DIR, MARKER_DIR}, "guard"};
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(chain_startup_hook(r, f.self_dir, "guard"));
  std::string err = ::testing::internal::GetCapturedStderr();
  // The loader's message begins with the missing library, so the hook's path in front of it comes
  // from throw_load_failure.
  EXPECT_TRUE(err.starts_with("[safe-delete] " + NEEDS_DEP_DIR)) << err;
  EXPECT_NE(err.find("libguard_hook_dep.so: cannot open shared object file"), std::string::npos) << err;
  EXPECT_EQ(f.marker_lines(), 0);  // the first hook found is the only one tried
  EXPECT_EQ(r.loaded, "guard");
}

TEST(StartupHooks, OtherFailuresPropagateAfterTheRegistryIsRestored) {
  HookFixture f;
  Scratch bad;
  // 200 bytes are more than an ELF header needs, so the loader rejects the content and not the
  // length, which would give another message.
  testing::write_file(bad / STARTUP_HOOK_FILE, std::string(200, 'x'));  // not a shared object
  struct Case {
    std::string dir, message_part;
  } cases[] = {
      {FAILING_DIR, "startup hook failed with status 3"},
      {bad.path(), "invalid ELF header"},
  };
  for (const Case& c : cases) {
    HookRegistry r{{c.dir}, "guard"};
    try {
      chain_startup_hook(r, f.self_dir, "guard");
      ADD_FAILURE() << "no failure for " << c.dir;
    } catch (const HookFailure& e) {
      EXPECT_EQ(std::string(e.what()), c.dir + "/" + STARTUP_HOOK_FILE + ": " + c.message_part);
    }
    EXPECT_EQ(r.loaded, "guard");
    EXPECT_EQ(r.search_path, (std::vector<std::string>{f.self_dir, c.dir}));
  }
}

}  // namespace
}  // namespace tessaro::guard
