/*
 * Runs try_trash on real files in a scratch folder, with shell scripts playing the trash helper
 * and a lambda playing the platform back end. A test builds a TrashFixture, arranges the helper,
 * the back end's failure flag or environment variables, and calls try_trash. It then checks the
 * outcome against three traces: whether the target still exists, which paths the back end was
 * given, and what the report file holds. The refusal tests also capture stderr, because the text
 * printed there is part of the expected behaviour.
 */
#include "delete_guard/trash.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "delete_guard/delete_ops.h"
#include "delete_guard/test_support.h"

namespace tessaro::guard {
namespace {

using testing::exists;
using testing::read_file;
using testing::Scratch;
using testing::ScopedEnv;

// A move to the trash with a helper folder, a report and a back end that records what
// it was given and moves the entry into a folder of its own.
struct TrashFixture {
  // Declared first because the later members build their paths from it, and members are
  // initialised in declaration order.
  Scratch s;
  ScopedEnv helpers{"NIMBRA_TRASH_DIR", s / "helpers"};
  // With this variable unset, moves go ahead without the bulk guard; the tests that want the guard
  // set it again themselves.
  ScopedEnv bulk_off{"CORVANE_TOOL_CALL_ID", std::nullopt};
  std::string helper = s / ("helpers/" + trash_helper_name());
  std::string report = s / "report.jsonl";
  std::vector<std::string> backend_calls;
  bool backend_fails = false;
  TrashSetup setup;
  std::string target = s.make_file("doc.txt", "content");

  TrashFixture() {
    s.make_dir("backend");
    setup.guard_dir = s.path();
    setup.report_path = report;
    // The lambda captures this, so the fixture must stay where it was built. It reads
    // backend_fails at call time, which lets a test flip the flag after construction.
    setup.platform_trash = [this](const std::string& abs) {
      // Recorded before the possible throw, so a failed attempt shows up in backend_calls too.
      backend_calls.push_back(abs);
      if (backend_fails) throw std::runtime_error("back end failed");
      std::filesystem::rename(abs, s / "backend/moved");
    };
  }
  // A report that was never created reads as empty, so "nothing recorded" needs just one
  // comparison.
  std::string report_text() const { return exists(report) ? read_file(report) : ""; }
};

TEST(TryTrash, HelperFirstThenTheBackEndEachRecorded) {
  {
    TrashFixture f;
    testing::write_script(f.helper, "mv \"$1\" \"$1.by-helper\"");
    EXPECT_TRUE(try_trash(f.setup, f.target));
    EXPECT_TRUE(exists(f.target + ".by-helper"));
    EXPECT_TRUE(f.backend_calls.empty());
    EXPECT_NE(f.report_text().find("\"path\":\"" + f.target + "\""), std::string::npos);
  }
  {
    TrashFixture f;  // no helper: the back end, and the helper is not looked for again
    EXPECT_TRUE(try_trash(f.setup, f.target));
    // This helper succeeds without moving anything. Were it picked up now, the second path would
    // be missing from backend_calls.
    testing::write_script(f.helper, "exit 0");
    std::string second = f.s.make_file("second.txt");
    // The back end's destination name is fixed, so the first file is cleared away before the
    // second arrives.
    std::filesystem::remove(f.s / "backend/moved");
    EXPECT_TRUE(try_trash(f.setup, second));
    EXPECT_EQ(f.backend_calls, (std::vector<std::string>{f.target, second}));
    std::string report = f.report_text();
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2);
  }
}

TEST(TryTrash, FailuresRecordNothing) {
  {
    TrashFixture f;
    // A helper that exists but fails is final: the error reaches the caller and the back end is
    // not tried.
    testing::write_script(f.helper, "echo 'no trash here' >&2; exit 1");
    EXPECT_THROW(try_trash(f.setup, f.target), std::runtime_error);
    EXPECT_TRUE(f.backend_calls.empty());
    EXPECT_TRUE(exists(f.target));
    EXPECT_EQ(f.report_text(), "");
  }
  {
    TrashFixture f;
    f.backend_fails = true;
    EXPECT_THROW(try_trash(f.setup, f.target), std::runtime_error);
    EXPECT_EQ(f.report_text(), "");
  }
}

TEST(TryTrash, TheBulkGuardIsAskedBeforeAnythingMoves) {
  TrashFixture f;
  // A working helper is in place, so the target would be gone if the guard were asked too late.
  testing::write_script(f.helper, "mv \"$1\" \"$1.by-helper\"");
  ScopedEnv state("CORVANE_SAFE_DELETE_BULK_STATE_DIR", f.s / "state");
  ScopedEnv call("CORVANE_TOOL_CALL_ID", "call-7");
  ScopedEnv guard("CORVANE_SAFE_DELETE_BULK_GUARD", std::nullopt);
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(try_trash(f.setup, f.target), ExitRequest);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[safe-delete][SAFE_DELETE_BULK_GUARD_ERROR] msg=helper-unavailable guard=unset\n");
  EXPECT_TRUE(exists(f.target));
  EXPECT_EQ(f.report_text(), "");
}

TEST(TryTrash, FailClosedRefusesBeforeTheBulkGuard) {
  TrashFixture f;
  f.setup.fail_closed = true;
  // A bulk guard that would end the process if it were asked.
  ScopedEnv state("CORVANE_SAFE_DELETE_BULK_STATE_DIR", f.s / "state");
  ScopedEnv call("CORVANE_TOOL_CALL_ID", "call-7");
  ScopedEnv guard("CORVANE_SAFE_DELETE_BULK_GUARD", std::nullopt);
  std::string expected = "[safe-delete][SAFE_DELETE_FAIL_CLOSED] {\"target\": \"" + f.target +
                         "\", \"reason\": \"windows-sandbox-recycle-bin-unavailable\"}";
  ::testing::internal::CaptureStderr();
  try {
    try_trash(f.setup, f.target);
    ADD_FAILURE() << "no refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  // The whole captured text is compared, so an extra line from the bulk guard, like the one in the
  // test above, would fail here.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected + "\n");
  EXPECT_TRUE(exists(f.target));
  EXPECT_TRUE(f.backend_calls.empty());
}

}  // namespace
}  // namespace tessaro::guard
