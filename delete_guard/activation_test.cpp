// The guard as a program gets it: the probe links the library as the launcher does,
// and every run gets an environment made here, with its home, data home and temporary
// directory in a scratch folder.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/json_writer.h"
#include "delete_guard/startup_hooks.h"
#include "delete_guard/test_support.h"
#include "delete_guard/trash_helper.h"

namespace tessaro::guard {
namespace {

using testing::exists;
using testing::read_file;
using testing::run_probe;
using testing::Scratch;
using Env = std::map<std::string, std::string>;

const std::string HOOKS = GUARD_TEST_HOOKS;

// Member order matters: the paths are initialised from the scratch folder, so it has to come
// first. The data home and report are only named here, not created, which lets tests take their
// existence as proof that the guard wrote something.
struct ProbeFixture {
  Scratch s;
  Env env;
  std::string home = s.make_dir("home");
  std::string data = s / "data";
  std::string tmp = s.make_dir("tmp");
  std::string report = s / "report.jsonl";
  ProbeFixture() {
    // An empty folder given as the helper's place, so that deletions go through the built-in trash
    // unless a test removes the variable.
    s.make_dir("no-helper");
    env = {{"HOME", home},
           {"XDG_DATA_HOME", data},
           {"TMPDIR", tmp},
           {"NIMBRA_TRASH_DIR", s / "no-helper"},
           {"CORVANE_SAFE_DELETE_REPORT_PATH", report}};
  }
  // The base environment carries no session marker, so passing it unchanged gives an inactive run.
  Env active() const {
    Env e = env;
    e["CORVANE_SESSION_ID"] = "session-1";
    return e;
  }
  // Starts a fresh probe for each question, because activation happens once per process. In
  // "active=1\n" the value starts after the 7 characters of "active=" and runs up to the line
  // break; a key that was not printed gives "(none)".
  std::string status_line(const Env& e, const std::string& key) const {
    std::string out = run_probe({"status"}, e).out;
    std::size_t at = out.find(key + "=");
    return at == std::string::npos ? "(none)" : out.substr(at + key.size() + 1, out.find('\n', at) - at - key.size() - 1);
  }
  std::vector<std::string> report_paths() const {
    std::vector<std::string> paths;
    std::string text = exists(report) ? read_file(report) : "";
    // Only lines that end in a line break are read, so a record cut off halfway would be missing
    // from the result.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      paths.push_back(parse_json(text.substr(at, end - at))["path"].get<std::string>());
    }
    return paths;
  }
};

TEST(Activation, OnlyWhileASessionIsMarked) {
  ProbeFixture f;
  struct Case {
    // nullopt leaves the variable unset, while "" sets it to nothing; the table shows that both
    // count as no marker. The second row shows that the sandbox flag alone activates nothing, and
    // the last that "true" is not taken for "1".
    std::optional<std::string> first, second, sandbox;
    const char* active;
    const char* session;
    const char* in_sandbox;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "0", "(none)", "(none)"},
      {"", std::nullopt, "1", "0", "(none)", "(none)"},
      {"", "", std::nullopt, "0", "(none)", "(none)"},
      {"", "second-7", std::nullopt, "1", "second-7", "0"},
      {"first-3", "second-7", "1", "1", "first-3", "1"},
      {"first-3", std::nullopt, "true", "1", "first-3", "0"},
  };
  for (const Case& c : cases) {
    Env e = f.env;
    if (c.first) e["CORVANE_SESSION_ID"] = *c.first;
    if (c.second) e["CLAUDE_SESSION_ID"] = *c.second;
    if (c.sandbox) e["CORVANE_SAFE_DELETE_SANDBOX"] = *c.sandbox;
    EXPECT_EQ(f.status_line(e, "active"), c.active);
    EXPECT_EQ(f.status_line(e, "session"), c.session);
    EXPECT_EQ(f.status_line(e, "sandbox"), c.in_sandbox);
  }
  Env on = f.active();
  // The roots are the TMPDIR folder followed by /tmp, which is expected only on systems where it
  // is a directory.
  EXPECT_EQ(f.status_line(on, "roots"), f.tmp + (std::filesystem::is_directory("/tmp") ? ":/tmp" : ""));
  EXPECT_EQ(f.status_line(on, "report"), f.report);
  EXPECT_EQ(f.status_line(on, "guard_dir"), std::filesystem::path(GUARD_PROBE).parent_path().string());
}

// Without a marker the tree must be gone for good, leaving neither a trash folder nor a report
// behind.
TEST(Activation, InactiveDeletionsAreReal) {
  ProbeFixture f;
  std::string tree = f.s.make_file("home/tree/a.txt");
  RunResult r = run_probe({"rmtree", f.s / "home/tree"}, f.env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(exists(f.s / "home/tree"));
  EXPECT_FALSE(exists(f.data));
  EXPECT_FALSE(exists(f.report));
}

// One process performs all the operations, so the test also covers the guard carrying on from one
// deletion to the next. Files in temp roots are really deleted and do not appear in the report. A
// tree is moved as a whole and gives one record, not one per file.
TEST(Activation, ActiveDeletionsGoToTheTrashExceptInTempRoots) {
  ProbeFixture f;
  std::string file = f.s.make_file("home/notes.txt", "notes");
  f.s.make_file("home/tree/a.txt", "a");
  std::string in_tmp = f.s.make_file("tmp/tessaro-desktop.lock");
  // The process id keeps test runs at the same time from using the same name in the shared /tmp.
  std::string in_slash_tmp = "/tmp/delete-guard-probe-" + std::to_string(::getpid());
  testing::write_file(in_slash_tmp, "x");
  RunResult r = run_probe({"remove", file, "rmtree", f.s / "home/tree", "remove", in_tmp, "unlink", in_slash_tmp,
                           "path-unlink-missing-ok", f.s / "home/missing", "rmdir", f.s / "home/missing"},
                          f.active());
  EXPECT_EQ(r.status, 2) << r.out << r.err;  // only the last one fails
  EXPECT_NE(r.out.find("error rmdir " + f.s / "home/missing"), std::string::npos) << r.out;
  EXPECT_EQ(testing::list_dir(f.data + "/Trash/files"), (std::vector<std::string>{"notes.txt", "tree"}));
  EXPECT_EQ(read_file(f.data + "/Trash/files/tree/a.txt"), "a");
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(exists(in_tmp));
  EXPECT_FALSE(exists(in_slash_tmp));
  EXPECT_EQ(f.report_paths(), (std::vector<std::string>{file, f.s / "home/tree"}));
}

TEST(Activation, TheHelperBesideTheGuardIsUsedByDefault) {
  ProbeFixture f;
  std::string bin = f.s.make_dir("app/bin");
  // The guard looks for its helper relative to the program that holds it, so the probe is copied
  // to app/bin to make app/nimbra-trash the default place.
  std::filesystem::copy_file(GUARD_PROBE, bin + "/probe");
  testing::write_script(f.s / ("app/nimbra-trash/" + trash_helper_name()), "mv \"$1\" \"$1.helper\"");
  Env e = f.active();
  e.erase("NIMBRA_TRASH_DIR");
  std::string file = f.s.make_file("home/a.txt");
  RunResult r = run_probe({"remove", file}, e, bin + "/probe");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(exists(file + ".helper"));
  EXPECT_EQ(f.report_paths(), std::vector<std::string>{file});
}

// The state directory and call id switch the bulk check on. With no script named, the check must
// refuse rather than let the deletion pass.
TEST(Activation, ABulkGuardRefusalEndsTheProcessWithStatusOne) {
  ProbeFixture f;
  std::string file = f.s.make_file("home/a.txt");
  Env e = f.active();
  e["CORVANE_SAFE_DELETE_BULK_STATE_DIR"] = f.s / "state";
  e["CORVANE_TOOL_CALL_ID"] = "call-1";
  // Both ways out must end with status 1. Uncaught, the request reaches the terminate handler and
  // no clean-up output appears; caught, the stack unwinds first and the clean-up line is printed.
  for (bool catch_exit : {false, true}) {
    std::vector<std::string> args{"remove", file, "remove", file};
    if (catch_exit) args.insert(args.begin(), "--catch-exit");
    RunResult r = run_probe(args, e);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "[safe-delete][SAFE_DELETE_BULK_GUARD_ERROR] msg=helper-unavailable guard=unset\n");
    // Nothing after the refusal ran; clean-up held by a caller that catches does.
    EXPECT_EQ(r.out, catch_exit ? "cleanup ran\n" : "");
  }
  // A refusal comes before any change: the file is in place, and nothing was trashed or reported.
  EXPECT_TRUE(exists(file));
  EXPECT_FALSE(exists(f.data));
  EXPECT_FALSE(exists(f.report));

  std::string node = testing::node_binary();
  if (node.empty()) GTEST_SKIP() << "no node runtime";
  // The script's exit status 4 still becomes 1 for the probe, and its two trailing line breaks
  // shrink to one, because the reason is trimmed before it is printed.
  testing::write_file(f.s / "guard.cjs", "process.stderr.write('too many deletions\\n\\n'); process.exit(4);");
  e["CORVANE_SAFE_DELETE_BULK_GUARD"] = f.s / "guard.cjs";
  e["CORVANE_NODE_BIN"] = node;
  RunResult r = run_probe({"rmtree", f.home}, e);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "too many deletions\n");
  EXPECT_TRUE(exists(file));
}

TEST(Activation, StartUpHookChain) {
  ProbeFixture f;
  // The probe in a folder of its own that also holds a hook, which must be skipped.
  std::string bin = f.s.make_dir("bin");
  std::filesystem::copy_file(GUARD_PROBE, bin + "/probe");
  // This hook fails when run, so the guard still being active below proves that the one in its own
  // folder was passed over.
  std::filesystem::copy_file(HOOKS + "/guard_hook_failing/" + STARTUP_HOOK_FILE, bin + "/" + STARTUP_HOOK_FILE);
  std::string marker = f.s / "marker";
  Env e = f.active();
  e["GUARD_HOOK_MARKER"] = marker;
  // The stray colons make empty entries, which must be dropped. The guard's own folder stays in
  // the resulting path even though its hook is skipped.
  e[STARTUP_HOOK_PATH_VAR] = ":" + bin + "::" + HOOKS + "/guard_hook_marker:";
  RunResult r = run_probe({"status"}, e, bin + "/probe");
  EXPECT_NE(r.out.find("active=1\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("hook_path=" + bin + ":" + HOOKS + "/guard_hook_marker\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("loaded=tessaro-delete-guard (built in)\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(marker), "marker hook ran\n");

  // Inactive: no hook runs at all.
  std::filesystem::remove(marker);
  // Works on a copy without the marker, because the runs below still need the session.
  r = run_probe({"status"}, [&] { Env i = e; i.erase("CORVANE_SESSION_ID"); return i; }(), bin + "/probe");
  EXPECT_FALSE(exists(marker));

  // A hook that cannot load because a library it needs is missing is reported on standard error,
  // but the guard still becomes active.
  e[STARTUP_HOOK_PATH_VAR] = HOOKS + "/guard_hook_needs_dep";
  r = run_probe({"status"}, e);
  EXPECT_NE(r.out.find("active=1\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("libguard_hook_dep.so: cannot open shared object file"), std::string::npos) << r.err;

  // Any other failure of the next hook leaves every deletion unguarded.
  e[STARTUP_HOOK_PATH_VAR] = HOOKS + "/guard_hook_failing";
  std::string file = f.s.make_file("home/a.txt");
  // The hook's failure stops activation before the table is replaced, so the deletion succeeds for
  // real and nothing reaches the trash.
  r = run_probe({"remove", file}, e);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("[safe-delete] " + HOOKS + "/guard_hook_failing/" + STARTUP_HOOK_FILE +
                       ": startup hook failed with status 3"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(exists(f.data));
}

}  // namespace
}  // namespace tessaro::guard
