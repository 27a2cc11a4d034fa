/*
 * Exercises make_guarded_ops on real files in a scratch folder, with recorders in place of the
 * plain operations and the trash. RecordingGuard builds the policy and logs each call as text, so
 * a test can tell whether the guard passed a call through, trashed the entry or did nothing. A
 * table of rows drives one test body through the path, kind and emptiness decisions; separate
 * tests cover descriptor calls, trash failures, ExitRequest and a directory that cannot be listed.
 */
#include "delete_guard/guarded_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

#include <gtest/gtest.h>

#include "delete_guard/paths.h"
#include "delete_guard/test_support.h"

namespace tessaro::guard {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::Scratch;

// A guard whose plain operations and trash are recorded: the plain ones still delete
// for real, the trash only takes note.
struct RecordingGuard {
  std::vector<std::string> plain_calls;
  std::vector<std::string> trashed;
  std::function<void(const std::string&)> trash_action;  // empty: just record
  DeleteOps guarded;

  // The recorders capture this, so the object must stay where it was built: the lambdas of a copy
  // would still write to the first object's vectors.
  explicit RecordingGuard(const std::vector<std::string>& tmp_roots) {
    auto policy = std::make_shared<GuardPolicy>();
    const DeleteOps& u = unguarded();
    auto note = [this](std::string what) { plain_calls.push_back(std::move(what)); };
    DeleteOps& o = policy->orig;
    o.remove = [=](const fs::path& p) { note("remove " + p.string()); u.remove(p); };
    o.unlink = [=](const fs::path& p) { note("unlink " + p.string()); u.unlink(p); };
    o.rmdir = [=](const fs::path& p) { note("rmdir " + p.string()); u.rmdir(p); };
    o.rmtree = [=](const fs::path& p, bool ie, const RmtreeOnError& oe) {
      note("rmtree " + p.string() + (ie ? " ignore" : ""));
      u.rmtree(p, ie, oe);
    };
    o.path_unlink = [=](const fs::path& p, bool ok) {
      note("path_unlink " + p.string() + (ok ? " missing_ok" : ""));
      u.path_unlink(p, ok);
    };
    o.path_rmdir = [=](const fs::path& p) { note("path_rmdir " + p.string()); u.path_rmdir(p); };
    o.remove_at = [=](int fd, const fs::path& p) { note("remove_at " + p.string()); u.remove_at(fd, p); };
    o.unlink_at = [=](int fd, const fs::path& p) { note("unlink_at " + p.string()); u.unlink_at(fd, p); };
    o.rmdir_at = [=](int fd, const fs::path& p) { note("rmdir_at " + p.string()); u.rmdir_at(fd, p); };
    o.rmtree_at = [=](int fd, const fs::path& p, bool ie, const RmtreeOnError& oe) {
      note("rmtree_at " + p.string());
      u.rmtree_at(fd, p, ie, oe);
    };
    policy->tmp_roots = tmp_roots;
    policy->try_trash = [this](const std::string& abs) {
      trashed.push_back(abs);
      if (trash_action) trash_action(abs);
    };
    // make_guarded_ops copies the descriptor operations out of orig right away, so the recorders
    // have to be installed before this call; set later, remove_at and its siblings would be empty
    // in guarded.
    guarded = make_guarded_ops(policy);
  }

  // Runs one operation by name; returns the errno of a platform failure, or 0.
  int call(const std::string& op, const std::string& path) {
    // Only filesystem_error becomes a return value. Other exceptions, such as invalid_argument for
    // an unknown name, escape to the test instead of looking like an errno.
    try {
      if (op == "remove") guarded.remove(path);
      else if (op == "unlink") guarded.unlink(path);
      else if (op == "rmdir") guarded.rmdir(path);
      else if (op == "rmtree") guarded.rmtree(path, false, nullptr);
      else if (op == "path_unlink") guarded.path_unlink(path, false);
      else if (op == "path_unlink_ok") guarded.path_unlink(path, true);
      else if (op == "path_rmdir") guarded.path_rmdir(path);
      else throw std::invalid_argument(op);
    } catch (const fs::filesystem_error& e) {
      return e.code().value();
    }
    return 0;
  }
};

// The entries every row of the decision table starts from.
void lay_out(const Scratch& s) {
  s.make_file("file");
  s.make_dir("dir_empty");
  s.make_file("dir_full/x");
  s.make_link("link_dir", s / "dir_empty");
  s.make_link("link_file", s / "file");
  s.make_file("tmp/file");
  s.make_dir("tmp/dir_empty");
  s.make_file("tmp/tree/x");
  s.make_file("lib/site-packages/~backup/deep/file");
  s.make_file("lib/site-packages/pkg/mod.py");
}

// plain means exactly one call to a plain operation, trash exactly one trashed path, nothing
// neither of them.
enum class Outcome { plain, trash, nothing };

struct Row {
  const char* op;
  const char* path;  // relative to the scratch folder, which is the current directory
  Outcome outcome;
  int err;  // errno the caller sees
  const char* why;
};

// GoogleTest finds this overload by argument-dependent lookup and prints a failing row with it;
// without it the row would appear as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.op << " \"" << row.path << "\" (" << row.why << ")"; }

// The groups largely follow the order of the guard's checks. For "tmp/missing" the exemption wins,
// so the plain path_unlink is still called and itself accepts the missing entry; for "missing"
// with missing_ok the guard returns without any call. "file/below" makes lstat fail with ENOTDIR,
// not ENOENT, so it counts as unreadable.
const Row ROWS[] = {
    // exemptions
    {"remove", "tmp/file", Outcome::plain, 0, "inside a temp root"},
    {"rmdir", "tmp/dir_empty", Outcome::plain, 0, "inside a temp root"},
    {"rmtree", "tmp/tree", Outcome::plain, 0, "inside a temp root"},
    {"path_unlink_ok", "tmp/missing", Outcome::plain, 0, "exemption comes before the missing test"},
    {"rmtree", "tmp", Outcome::trash, 0, "a temp root is not inside itself"},
    {"path_unlink", "lib/site-packages/~backup/deep/file", Outcome::plain, 0, "installer backup"},
    {"rmtree", "lib/site-packages/~backup", Outcome::plain, 0, "installer backup"},
    {"rmtree", "lib/site-packages", Outcome::trash, 0, "site-packages itself"},
    // missing
    {"remove", "missing", Outcome::plain, ENOENT, "missing"},
    {"unlink", "missing", Outcome::plain, ENOENT, "missing"},
    {"rmdir", "missing", Outcome::plain, ENOENT, "missing"},
    {"rmtree", "missing", Outcome::plain, ENOENT, "missing"},
    {"path_unlink", "missing", Outcome::plain, ENOENT, "missing"},
    {"path_unlink_ok", "missing", Outcome::nothing, 0, "missing_ok"},
    {"path_rmdir", "missing", Outcome::plain, ENOENT, "missing"},
    // cannot be examined
    {"remove", "file/below", Outcome::plain, ENOTDIR, "unreadable"},
    {"rmtree", "file/below", Outcome::plain, ENOTDIR, "unreadable"},
    {"path_unlink_ok", "file/below", Outcome::plain, ENOTDIR, "unreadable is not missing"},
    // kind of the entry
    {"remove", "dir_empty", Outcome::plain, EISDIR, "a directory"},
    {"unlink", "dir_full", Outcome::plain, EISDIR, "a directory"},
    {"path_unlink", "dir_empty", Outcome::plain, EISDIR, "a directory"},
    {"rmdir", "file", Outcome::plain, ENOTDIR, "not a directory"},
    {"path_rmdir", "file", Outcome::plain, ENOTDIR, "not a directory"},
    {"rmtree", "file", Outcome::plain, ENOTDIR, "not a directory"},
    {"rmdir", "link_dir", Outcome::plain, ENOTDIR, "a link is not a directory"},
    {"rmtree", "link_dir", Outcome::plain, ELOOP, "a link is not a directory"},
    // emptiness
    {"rmdir", "dir_full", Outcome::plain, ENOTEMPTY, "not empty"},
    {"path_rmdir", "dir_full", Outcome::plain, ENOTEMPTY, "not empty"},
    // to the trash
    {"remove", "file", Outcome::trash, 0, "a file"},
    {"unlink", "file", Outcome::trash, 0, "a file"},
    {"path_unlink", "file", Outcome::trash, 0, "a file"},
    {"path_unlink_ok", "file", Outcome::trash, 0, "a file"},
    {"remove", "link_dir", Outcome::trash, 0, "the link itself"},
    {"unlink", "link_file", Outcome::trash, 0, "the link itself"},
    {"rmdir", "dir_empty", Outcome::trash, 0, "an empty directory"},
    {"path_rmdir", "dir_empty", Outcome::trash, 0, "an empty directory"},
    {"rmtree", "dir_full", Outcome::trash, 0, "a tree"},
    {"rmtree", "dir_empty/../dir_full/.", Outcome::trash, 0, "made absolute lexically"},
    // an empty path names nothing
    {"remove", "", Outcome::plain, ENOENT, "empty path"},
    {"rmtree", "", Outcome::plain, ENOENT, "empty path"},
};

class DecisionTable : public ::testing::TestWithParam<Row> {};

TEST_P(DecisionTable, Row) {
  const Row& row = GetParam();
  Scratch s;
  lay_out(s);
  // The current directory belongs to the whole process: it is changed so that the relative rows
  // resolve in the scratch folder, and put back before the checks.
  std::string cwd = fs::current_path().string();
  ASSERT_EQ(::chdir(s.path().c_str()), 0);
  // The guard compares resolved paths, so the root must be resolved as well; a link in the scratch
  // folder's own path would otherwise keep "tmp" from matching.
  RecordingGuard g({path_for_compare(s / "tmp")});
  int err = g.call(row.op, row.path);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);

  EXPECT_EQ(err, row.err) << row.why;
  std::string plain_name = std::string(row.op) == "path_unlink_ok" ? "path_unlink" : row.op;
  std::string extra = std::string(row.op) == "path_unlink_ok" ? " missing_ok" : "";
  switch (row.outcome) {
    case Outcome::plain:
      // The caller's own arguments, the relative path included.
      EXPECT_EQ(g.plain_calls, std::vector<std::string>{plain_name + " " + row.path + extra}) << row.why;
      EXPECT_TRUE(g.trashed.empty()) << row.why;
      break;
    case Outcome::trash:
      EXPECT_TRUE(g.plain_calls.empty()) << row.why;
      EXPECT_EQ(g.trashed, std::vector<std::string>{abs_path(s / row.path)}) << row.why;
      break;
    case Outcome::nothing:
      EXPECT_TRUE(g.plain_calls.empty()) << row.why;
      EXPECT_TRUE(g.trashed.empty()) << row.why;
      break;
  }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and requires the
// names to be unique. The leading index keeps rows apart whose text becomes equal; the first row
// is 0_remove_tmp_file.
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string name = std::to_string(info.index) + "_" + info.param.op + "_" + info.param.path;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Guard, DecisionTable, ::testing::ValuesIn(ROWS), row_name);

TEST(GuardedOps, DescriptorCallsAlwaysPassThrough) {
  Scratch s;
  lay_out(s);
  // No temp roots, so a pass-through here cannot come from a temp-root exemption.
  RecordingGuard g({});
  int fd = ::open(s.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  g.guarded.remove_at(fd, "file");
  g.guarded.unlink_at(fd, "link_file");
  g.guarded.rmdir_at(fd, "dir_empty");
  g.guarded.rmtree_at(fd, "dir_full", false, nullptr);
  ::close(fd);
  EXPECT_EQ(g.plain_calls, (std::vector<std::string>{"remove_at file", "unlink_at link_file", "rmdir_at dir_empty",
                                                     "rmtree_at dir_full"}));
  EXPECT_TRUE(g.trashed.empty());
  EXPECT_FALSE(exists(s / "dir_full"));
}

// The trash action throws without moving anything, so the same entries can serve several calls in
// turn.
TEST(GuardedOps, TrashFailuresReachTheCallerExceptThroughTheTreeOptions) {
  Scratch s;
  lay_out(s);
  RecordingGuard g({});
  g.trash_action = [](const std::string&) { throw std::runtime_error("trash refused"); };
  EXPECT_THROW(g.guarded.remove(s / "file"), std::runtime_error);
  EXPECT_THROW(g.guarded.rmdir(s / "dir_empty"), std::runtime_error);
  // missing_ok forgives a missing entry only, not a failed move.
  EXPECT_THROW(g.guarded.path_unlink(s / "file", true), std::runtime_error);
  EXPECT_THROW(g.guarded.rmtree(s / "dir_full", false, nullptr), std::runtime_error);
  EXPECT_NO_THROW(g.guarded.rmtree(s / "dir_full", true, nullptr));

  std::vector<std::string> told;
  // The detour through ".." makes the caller's path differ from the absolute path given to the
  // trash, so the check below shows that on_error receives the former.
  std::string passed = s / "dir_full/../dir_full";
  g.guarded.rmtree(passed, false, [&](TreeStep step, const fs::path& p, std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::runtime_error& x) {
      told.push_back(std::to_string(static_cast<int>(step)) + " " + p.string() + " " + x.what());
    }
  });
  EXPECT_EQ(told, std::vector<std::string>{std::to_string(static_cast<int>(TreeStep::rmtree)) + " " + passed +
                                           " trash refused"});
  // A failed move must not fall back to a real deletion.
  EXPECT_TRUE(g.plain_calls.empty());
  EXPECT_TRUE(exists(s / "dir_full/x"));
}

// Covers both ways rmtree can absorb a trash failure, ignore_errors in the first call and on_error
// in the second; an ExitRequest has to get past each of them.
TEST(GuardedOps, AnExitRequestIsNoFailureOfTheTreeRemoval) {
  Scratch s;
  lay_out(s);
  RecordingGuard g({});
  g.trash_action = [](const std::string&) { throw ExitRequest{1}; };
  bool told = false;
  auto on_error = [&](TreeStep, const fs::path&, std::exception_ptr) { told = true; };
  EXPECT_THROW(g.guarded.rmtree(s / "dir_full", true, nullptr), ExitRequest);
  EXPECT_THROW(g.guarded.rmtree(s / "dir_full", false, on_error), ExitRequest);
  EXPECT_FALSE(told);
}

// is_dir_empty answers false when opendir fails, so the guard hands even an empty directory to the
// plain rmdir. That needs no read permission on the directory itself, only write and search
// permission on its parent, so the removal succeeds.
TEST(GuardedOps, AnEmptyDirectoryThatCannotBeListedIsRemovedForReal) {
  Scratch s;
  std::string parent = s.make_dir("parent");
  std::string locked = s.make_dir("parent/locked");
  // Root is not bound by the permission bits, so the child has to run under another id. That id
  // must own both directories, since removing locked needs write access to parent.
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(locked.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(locked.c_str(), 0300), 0);  // no read: listing is refused
  std::string result = testing::run_in_child(
      [root]() -> std::string {
        // The group goes first: after setuid the process would no longer be allowed to change it.
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return "skip: cannot drop privileges";
        return "";
      },
      [&]() -> std::string {
        // Checks the premise: where the mode does not stop the listing, the directory would count
        // as empty and go to the trash.
        if (DIR* d = ::opendir(locked.c_str())) {
          ::closedir(d);
          return "skip: listing is not refused here";
        }
        RecordingGuard g({});
        g.guarded.rmdir(locked);
        if (!g.trashed.empty()) return "went to the trash";
        return exists(locked) ? "still there" : "ok";
      });
  // The child's outcome comes back as text, so the skip or failure is raised here, in the test
  // itself.
  if (result.starts_with("skip:")) GTEST_SKIP() << result;
  EXPECT_EQ(result, "ok");
}

}  // namespace
}  // namespace tessaro::guard
