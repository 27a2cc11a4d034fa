/*
 * Runs the unguarded operations against real entries in a Scratch folder and checks both the error
 * number they report and what is left on disk. Single-entry calls are expected to pass on the
 * platform's own error. Tree removal is checked for how it treats links, for its three ways of
 * handling a failure, and for work relative to an open directory.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "delete_guard/delete_ops.h"
#include "delete_guard/test_support.h"

namespace tessaro::guard {
namespace {

using testing::exists;
using testing::Scratch;

// Gives 0 when nothing was thrown, so a comparison with 0 means success. An exception of another
// type is not caught and fails the test.
int error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::filesystem::filesystem_error& e) {
    return e.code().value();
  }
  return 0;
}

TEST(PlainOps, FileAndDirectoryCallsReportThePlatformsFailure) {
  Scratch s;
  const DeleteOps& d = unguarded();
  std::string dir = s.make_dir("dir");
  std::string full = s.make_dir("full");
  s.make_file("full/x");
  std::string file = s.make_file("f");
  // EISDIR is Linux's answer to unlinking a directory; POSIX names EPERM, so this expectation is
  // tied to the platform.
  EXPECT_EQ(error_of([&] { d.remove(dir); }), EISDIR);
  EXPECT_EQ(error_of([&] { d.unlink(s / "missing"); }), ENOENT);
  EXPECT_EQ(error_of([&] { d.rmdir(file); }), ENOTDIR);
  EXPECT_EQ(error_of([&] { d.rmdir(full); }), ENOTEMPTY);
  EXPECT_EQ(error_of([&] { d.path_unlink(s / "missing", false); }), ENOENT);
  EXPECT_EQ(error_of([&] { d.path_unlink(s / "missing", true); }), 0);
  EXPECT_EQ(error_of([&] { d.path_unlink(file + "/below", true); }), ENOTDIR);  // only "missing" is forgiven
  d.remove(file);
  d.path_rmdir(dir);
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(exists(dir));
}

// The tree holds a link to a directory and a link to a file, both leading outside. Had the walk
// followed either one, outside/keep would be gone.
TEST(PlainOps, TreeRemovalRemovesLinksNotWhatTheyPointTo) {
  Scratch s;
  std::string keep = s.make_file("outside/keep");
  std::string tree = s.make_dir("tree");
  s.make_file("tree/a/b/c.txt");
  s.make_dir("tree/a/empty");
  s.make_link("tree/a/to_outside", s / "outside");
  s.make_link("tree/to_keep", keep);
  unguarded().rmtree(tree, false, nullptr);
  EXPECT_FALSE(exists(tree));
  EXPECT_TRUE(exists(keep));
}

// Each path fails before any listing starts and goes through three modes: thrown, ignored, and
// reported. The number of reports must be exactly one, since a failure at the top returns at once
// and must not lead to a second report from the final rmdir.
TEST(PlainOps, TreeRemovalFailuresFollowTheErrorOptions) {
  Scratch s;
  std::string target = s.make_dir("target");
  std::string link = s.make_link("link", target);
  std::string file = s.make_file("file");
  struct Case {
    std::string path;
    TreeStep step;
    int err;
  } cases[] = {
      {link, TreeStep::is_link, ELOOP},
      {file, TreeStep::open, ENOTDIR},
      {s / "missing", TreeStep::lstat, ENOENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { unguarded().rmtree(c.path, false, nullptr); }), c.err) << c.path;
    EXPECT_EQ(error_of([&] { unguarded().rmtree(c.path, true, nullptr); }), 0) << c.path;
    std::vector<std::pair<TreeStep, std::string>> seen;
    unguarded().rmtree(c.path, false, [&](TreeStep step, const std::filesystem::path& p, std::exception_ptr) {
      seen.emplace_back(step, p.string());
    });
    ASSERT_EQ(seen.size(), 1u) << c.path;
    EXPECT_EQ(seen[0].first, c.step) << c.path;
    EXPECT_EQ(seen[0].second, c.path);
  }
  // The refused link and the directory behind it must both survive all three modes.
  EXPECT_TRUE(exists(target));
  EXPECT_TRUE(exists(link));
}

TEST(PlainOps, DescriptorRelativeCalls) {
  Scratch s;
  s.make_file("d/file");
  s.make_dir("d/empty");
  s.make_file("d/tree/x/y");
  // The folder exists already from the files made in it; make_dir is called here for the path it
  // returns.
  int fd = ::open(s.make_dir("d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const DeleteOps& d = unguarded();
  // The names are relative and do not exist in the current directory, so they can be found only
  // through fd.
  d.unlink_at(fd, "file");
  d.rmdir_at(fd, "empty");
  EXPECT_EQ(error_of([&] { d.remove_at(fd, "missing"); }), ENOENT);
  d.rmtree_at(fd, "tree", false, nullptr);
  ::close(fd);
  EXPECT_EQ(testing::list_dir(s / "d"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessaro::guard
