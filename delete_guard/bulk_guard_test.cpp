/*
 * Runs the bulk-delete guard against real node scripts and checks the records of the trash report.
 * The tests that need node build a BulkGuardOn, write the script they want into its folder and
 * read the outcome through refusal(), which turns a plain return and an ExitRequest alike into one
 * string to compare. The environment is the state they share with the guard: it is read at every
 * call, so a test changes a setting by laying another ScopedEnv over the fixture's. Where no node
 * runtime is found these tests are skipped; the report tests need none.
 */
#include "delete_guard/bulk_guard.h"

#include <gtest/gtest.h>

#include "common/json_writer.h"
#include "delete_guard/delete_ops.h"
#include "delete_guard/test_support.h"

namespace tessaro::guard {
namespace {

using testing::exists;
using testing::read_file;
using testing::Scratch;
using testing::ScopedEnv;

// Records what the script was given and ends with status 0, which lets the deletion go on.
// JSON.stringify leaves out undefined members, so an unset NODE_OPTIONS would not pass for an
// empty one.
const char* ALLOW_JS = R"(const fs = require('fs');
fs.writeFileSync(process.env.GUARD_TEST_OUT, JSON.stringify({
  args: process.argv.slice(2),
  nodeOptions: process.env.NODE_OPTIONS,
  stateDir: process.env.CORVANE_SAFE_DELETE_BULK_STATE_DIR,
}));
)";

// The bulk guard switched on, with a script and the runtime set; a NODE_OPTIONS that
// would stop node if it reached the script.
struct BulkGuardOn {
  // Members are initialised in the order they stand: the folder, node and script must come before
  // the variables built from them. Destruction runs backwards, so the folder goes last.
  Scratch s;
  std::string node = testing::node_binary();
  // .cjs: the scripts are CommonJS wherever they lie.
  std::string script = s / "guard.cjs";
  ScopedEnv state{"CORVANE_SAFE_DELETE_BULK_STATE_DIR", s / "state"};
  ScopedEnv call{"CORVANE_TOOL_CALL_ID", "call-1"};
  ScopedEnv guard{"CORVANE_SAFE_DELETE_BULK_GUARD", script};
  ScopedEnv runtime{"CORVANE_NODE_BIN", node};
  // Stays set in this process, so a guard that handed it on would make node fail at start and turn
  // an expected "(allowed)" into a refusal.
  ScopedEnv options{"NODE_OPTIONS", "--no-such-node-flag"};
  ScopedEnv out{"GUARD_TEST_OUT", s / "out.json"};
};

// The refusal's message on standard error, or "(allowed)".
std::string refusal(const std::string& target, std::chrono::milliseconds limit = BULK_GUARD_TIME_LIMIT) {
  ::testing::internal::CaptureStderr();
  try {
    check_bulk_delete_guard(target, limit);
  } catch (const ExitRequest& r) {
    // The capture has to be ended on both ways out, since gtest allows only one capture of
    // standard error at a time.
    std::string err = ::testing::internal::GetCapturedStderr();
    // A status other than 1 is put in place of the message, so that it fails the comparison and
    // shows in its output.
    return r.status == 1 ? err : "status " + std::to_string(r.status);
  }
  ::testing::internal::GetCapturedStderr();
  return "(allowed)";
}

TEST(BulkGuard, OffUnlessBothSwitchesAreSet) {
  // With neither script nor runtime set, a guard that was asked would refuse as unavailable.
  // "(allowed)" therefore shows that it was not asked.
  ScopedEnv guard("CORVANE_SAFE_DELETE_BULK_GUARD", std::nullopt);
  ScopedEnv runtime("CORVANE_NODE_BIN", std::nullopt);
  for (auto [state, call] : {std::pair<const char*, const char*>{"dir", nullptr}, {nullptr, "id"}, {"", "id"},
                             {"dir", ""}, {nullptr, nullptr}}) {
    // A null pointer stands for an unset variable and "" for a set but empty one; both must leave
    // the guard off.
    ScopedEnv s("CORVANE_SAFE_DELETE_BULK_STATE_DIR", state ? std::optional<std::string>(state) : std::nullopt);
    ScopedEnv c("CORVANE_TOOL_CALL_ID", call ? std::optional<std::string>(call) : std::nullopt);
    EXPECT_EQ(refusal("/x"), "(allowed)");
  }
}

TEST(BulkGuard, AllowsWithTheCommandLineAndEnvironmentOfTheScript) {
  BulkGuardOn on;
  if (on.node.empty()) GTEST_SKIP() << "no node runtime";
  testing::write_file(on.script, ALLOW_JS);
  // The space and the non-ASCII letter show that the path reaches the script as one unchanged
  // argument.
  EXPECT_EQ(refusal("/data/Übung 1.txt"), "(allowed)");
  Json seen = parse_json(read_file(on.s / "out.json"));
  EXPECT_EQ(seen["args"], Json::parse(R"(["check", "--target", "/data/Übung 1.txt"])"));
  EXPECT_EQ(seen["nodeOptions"], "");
  EXPECT_EQ(seen["stateDir"], on.s / "state");
  // The emptied NODE_OPTIONS is meant for the child alone; this process must keep its own value.
  EXPECT_STREQ(std::getenv("NODE_OPTIONS"), "--no-such-node-flag");
}

TEST(BulkGuard, Refusals) {
  BulkGuardOn on;
  if (on.node.empty()) GTEST_SKIP() << "no node runtime";
  // Marks trouble in asking the guard. The "reason" case lacks it, because there the script's own
  // words are passed on.
  const std::string prefix = "[safe-delete][SAFE_DELETE_BULK_GUARD_ERROR] ";
  struct Case {
    const char* name;
    // An empty optional leaves the variable unset, or the script file unwritten. The runtime cases
    // use "" as script text so that the file exists and only the runtime is at fault.
    std::optional<std::string> script_var, node_var, script_text;
    std::string message;
  } cases[] = {
      {"script unset", std::nullopt, on.node, std::nullopt, prefix + "msg=helper-unavailable guard=unset\n"},
      {"script empty", "", on.node, std::nullopt, prefix + "msg=helper-unavailable guard=unset\n"},
      {"runtime empty", on.script, "", "", prefix + "msg=helper-unavailable guard=" + on.script + "\n"},
      {"runtime unset", on.script, std::nullopt, "", prefix + "msg=helper-unavailable guard=" + on.script + "\n"},
      {"script missing", on.script, on.node, std::nullopt, prefix + "msg=helper-unavailable guard=" + on.script + "\n"},
      {"script a folder", on.s / "state", on.node, std::nullopt,
       prefix + "msg=helper-unavailable guard=" + on.s / "state" + "\n"},
      {"runtime cannot run", on.script, on.s / "no-node", "",
       prefix + on.s / "no-node" + ": No such file or directory\n"},
      {"reason", on.script, on.node, "process.stderr.write('\\n  12 entries at once: refused \\n\\n\\n'); process.exit(3);",
       "12 entries at once: refused\n"},
      {"silent", on.script, on.node, "process.exit(3);", prefix + "exit 3\n"},
  };
  // The folder exists for the "script a folder" case, and the script of the previous case is
  // removed so that "script missing" finds none. In "reason" the blank lines and spaces around the
  // text are trimmed and one line feed is added.
  for (const Case& c : cases) {
    std::filesystem::create_directories(on.s / "state");
    std::filesystem::remove(on.script);
    if (c.script_text) testing::write_file(on.script, *c.script_text);
    ScopedEnv script("CORVANE_SAFE_DELETE_BULK_GUARD", c.script_var);
    ScopedEnv node("CORVANE_NODE_BIN", c.node_var);
    EXPECT_EQ(refusal("/x/y"), c.message) << c.name;
  }
}

TEST(BulkGuard, AScriptThatTakesTooLongIsKilledAndRefuses) {
  BulkGuardOn on;
  if (on.node.empty()) GTEST_SKIP() << "no node runtime";
  testing::write_file(on.script, "setTimeout(() => {}, 20000);");
  // The script would run for 20 seconds, so only the 300 ms limit can end it this soon; the
  // message gives that limit in seconds, 300 / 1000 = 0.3.
  EXPECT_EQ(refusal("/x/y", std::chrono::milliseconds(300)),
            "[safe-delete][SAFE_DELETE_BULK_GUARD_ERROR] Command '" + on.node + " " + on.script +
                " check --target /x/y' timed out after 0.3 seconds\n");
}

TEST(BulkGuard, ExitControlEndsWithOneLineFeed) {
  for (auto [message, written] : {std::pair<std::string, std::string>{"no newline", "no newline\n"},
                                  {"has one\n", "has one\n"}, {"", "\n"}}) {
    ::testing::internal::CaptureStderr();
    // The text must be written and flushed before the throw, as the capture is read right after
    // it.
    EXPECT_THROW(exit_bulk_guard_control(message), ExitRequest);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), written);
  }
}

TEST(TrashReport, RecordLine) {
  EXPECT_EQ(trash_record_line("/home/u/学习 笔记.md", 1700000000123),
            R"({"operation":"trash","runtime":"native","path":"/home/u/学习 笔记.md","timestamp":1700000000123})"
            "\n");
  EXPECT_EQ(trash_record_line("/a\"b\\c\nd\x01", 5),
            R"({"operation":"trash","runtime":"native","path":"/a\"b\\c\nd\u0001","timestamp":5})"
            "\n");
  EXPECT_THROW(trash_record_line("/bad\xFF", 5), std::invalid_argument);
}

TEST(TrashReport, AppendsAndNeverFails) {
  Scratch s;
  std::string report = s / "report.jsonl";
  record_trash(report, "/one");
  record_trash(report, "/二");
  record_trash(report, "/bad\xFF");           // cannot be encoded: skipped
  record_trash(s / "missing/report.jsonl", "/x");  // folder missing: skipped
  record_trash("", "/x");                     // no report
  std::string text = read_file(report);
  std::vector<Json> lines;
  // Splits the report at its line feeds. A last record without one stops the test, since the next
  // append would run into it.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(parse_json(text.substr(at, end - at)));
    at = end + 1;
  }
  // Five calls leave two records: the bad path, the missing folder and the empty report name add
  // nothing and throw nothing.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["path"], "/one");
  EXPECT_EQ(lines[1]["path"], "/二");
  // Taken after the records were written, so it is an upper bound; the lower bound allows a slow
  // run 60,000 ms.
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  EXPECT_LE(lines[1]["timestamp"].get<std::int64_t>(), now.count());
  EXPECT_GT(lines[1]["timestamp"].get<std::int64_t>(), now.count() - 60'000);
  EXPECT_FALSE(exists(s / "missing"));
}

}  // namespace
}  // namespace tessaro::guard
