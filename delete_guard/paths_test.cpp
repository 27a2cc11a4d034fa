/*
 * Pins down the path forms and the tests built on them, from purely lexical normalising, through
 * link resolution, to the temp-root and package-backup exemptions and the status of single
 * entries. The cases are mostly tables of an input and its expected result, and the input is
 * printed on failure so that the broken row can be found. Entries on disk are made below a Scratch
 * folder, and expected paths are built from that same folder. Two tests also depend on
 * process-wide state, the current directory and TMPDIR.
 */
#include "delete_guard/paths.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "delete_guard/test_support.h"

namespace tessaro::guard {
namespace {

using testing::Scratch;

// The wanted strings show the lexical rules: "/a/../../b" gives "/b" because a ".." at the root
// has nothing left to remove, and "..foo" is an ordinary name rather than a parent step. Relative
// inputs are expected below the directory the process runs in, so the test reads it first instead
// of assuming one.
TEST(AbsPath, NormalisesLexicallyAgainstTheCurrentDirectory) {
  std::string cwd = std::filesystem::current_path().string();
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {"/a/b/../c/./d", "/a/c/d"}, {"//a///b/", "/a/b"},     {"/..", "/"},       {"/a/..", "/"},
      {"/a/../../b", "/b"},        {"x/y", cwd + "/x/y"},    {"./x/../y", cwd + "/y"}, {"..foo", cwd + "/..foo"},
  };
  for (const Case& c : cases) EXPECT_EQ(abs_path(c.in), c.want) << c.in;
}

TEST(ResolveLinks, FollowsEveryExistingComponentAndKeepsTheRest) {
  Scratch s;
  s.make_dir("real/sub");
  s.make_file("real/sub/f");
  s.make_link("abs_link", s / "real");
  s.make_link("rel_link", "real/sub");
  // A relative target counts from the folder that holds the link. This one climbs out of the
  // scratch folder and comes back in by its own name, so up_link/sub must end at real/sub with no
  // ".." left in the result.
  s.make_link("up_link", "../" + std::filesystem::path(s.path()).filename().string() + "/real");
  s.make_link("chain", "abs_link");
  s.make_link("dangling", "nowhere/else");
  s.make_link("loop_a", "loop_b");
  s.make_link("loop_b", "loop_a");
  struct Case {
    std::string in, want;
  } cases[] = {
      {s / "abs_link/sub/f", s / "real/sub/f"},
      {s / "rel_link/f", s / "real/sub/f"},
      {s / "up_link/sub", s / "real/sub"},
      {s / "chain", s / "real"},                      // the last component too
      {s / "dangling", s / "nowhere/else"},          // the target, kept where it is missing
      {s / "abs_link/missing/x", s / "real/missing/x"},
      {s / "rel_link/f/../f", s / "real/sub/f"},
  };
  // abs_path runs first, so "rel_link/f/../f" is already "rel_link/f" when links are resolved. The
  // ".." is therefore removed by text and is not applied to the link's target.
  for (const Case& c : cases) EXPECT_EQ(resolve_links(abs_path(c.in)), c.want) << c.in;
  // A loop ends without hanging; where it ends does not matter.
  EXPECT_FALSE(resolve_links(s / "loop_a").empty());
}

TEST(TempRoots, KeepUsableComparisonFormsInOrderWithoutDuplicates) {
  Scratch s;
  std::string a = s.make_dir("a");
  std::string b = s.make_dir("b");
  std::string file = s.make_file("file");
  s.make_link("link_to_a", a);
  // b comes first and is kept, then link_to_a resolves to a and is kept as a. The plain a and the
  // last entry, which normalises to b, are duplicates. The missing path, the regular file and "/"
  // are not usable, so the result is b, a in the order of first appearance.
  std::vector<std::string> roots =
      build_os_tmp_dirs({"", b, s / "link_to_a", a, s / "missing", file, "/", s / "b/../a/../b"});
  EXPECT_EQ(roots, (std::vector<std::string>{b, a}));
}

TEST(TempRoots, CandidatesStartWithTheSystemTemporaryDirectory) {
  Scratch s;
  testing::ScopedEnv tmpdir("TMPDIR", s.path());
  std::vector<std::string> c = tmp_root_candidates();
  EXPECT_EQ(c, (std::vector<std::string>{s.path(), "/tmp", "/private/tmp"}));
  // With TMPDIR unset, the system's temporary directory falls back to "/tmp", so just the first
  // candidate is compared here.
  testing::ScopedEnv no_tmpdir("TMPDIR", std::nullopt);
  EXPECT_EQ(tmp_root_candidates().front(), "/tmp");
}

// Both sides of the rule are tested on comparison forms, so a link counts by where it leads. A
// link outside the root that points to tmp/sub is exempt, while one inside the root that points to
// elsewhere is not. Paths that do not exist still count when their text lies below the root.
TEST(Exemptions, InsideATempRootMeansStrictlyBelowIt) {
  Scratch s;
  std::string root = s.make_dir("tmp");
  s.make_dir("tmp/sub");
  s.make_dir("tmpsibling");
  s.make_dir("elsewhere");
  s.make_link("elsewhere/into_tmp", root + "/sub");
  s.make_link("tmp/out_of_tmp", s / "elsewhere");
  std::vector<std::string> roots{root};
  struct Case {
    std::string path;
    bool exempt;
  } cases[] = {
      {root, false},                       // the root itself
      {root + "/", false},
      {root + "/sub", true},
      {root + "/sub/../sub/x", true},
      {root + "/missing/deeper", true},
      {s / "tmpsibling/x", false},         // a name that only begins like the root
      {s / "elsewhere/into_tmp", true},    // its comparison form lies below the root
      {root + "/out_of_tmp", false},       // and this one's does not
      {root + "/..", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_under_os_tmp_dir(c.path, roots), c.exempt) << c.path;
  std::string cwd = std::filesystem::current_path().string();
  // The current directory belongs to the whole process, so it is put back before the test ends.
  // Otherwise later tests with relative paths would start from a scratch folder.
  ASSERT_EQ(::chdir(root.c_str()), 0);
  EXPECT_TRUE(is_under_os_tmp_dir("sub", roots));
  EXPECT_FALSE(is_under_os_tmp_dir(".", roots));
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

// Near misses matter as much as hits here: the folder name must match as a whole component, in the
// same case, and the marked name must be the very next component. What follows the marked name
// makes no difference.
TEST(Exemptions, PackageInstallerBackups) {
  struct Case {
    const char* path;
    bool exempt;
  } cases[] = {
      {"/x/lib/site-packages/~ip/file.py", true},
      {"/x/lib/site-packages/~ip/deeper/file.py", true},
      {"/x/lib/site-packages/~ip", true},
      {"/x/dist-packages/accesstest_deleteme_123", true},
      {"/x/dist-packages/accesstest_deleteme_123/y", true},
      {"/x/lib/site-packages", false},              // the last component itself
      {"/x/lib/site-packages/pip", false},
      {"/x/lib/site-packages-old/~ip", false},
      {"/x/lib/Site-Packages/~ip", false},           // case matters off Windows
      {"/x/~ip/site-packages", false},
      {"/x/site-packages/a/~ip", false},             // "~" must follow right after
  };
  for (const Case& c : cases) EXPECT_EQ(is_site_packages_temp_dir(c.path), c.exempt) << c.path;
}

TEST(EntryTests, LstatAndEmptiness) {
  Scratch s;
  std::string file = s.make_file("f");
  std::string empty = s.make_dir("empty");
  std::string full = s.make_dir("full");
  s.make_file("full/x");
  std::string link = s.make_link("link", empty);
  EXPECT_EQ(safe_lstat(file).state, EntryState::present);
  EXPECT_EQ(safe_lstat(s / "missing").state, EntryState::missing);
  EXPECT_EQ(safe_lstat(file + "/below").state, EntryState::unreadable);  // not a directory
  // The link points to an existing directory, so a status call that followed links would report a
  // directory here.
  EntryStatus l = safe_lstat(link);
  EXPECT_TRUE(S_ISLNK(l.st.st_mode));
  EXPECT_TRUE(is_dir_empty(empty));
  EXPECT_FALSE(is_dir_empty(full));
  EXPECT_FALSE(is_dir_empty(s / "missing"));
  EXPECT_FALSE(is_dir_empty(file));
}

}  // namespace
}  // namespace tessaro::guard
