/*
 * Checks the trash code on real files: names and counters, info files, the treatment of links, and
 * the choice of a trash directory on a volume. The tests that move entries use ScratchHome, whose
 * home, data home and trash all lie in one scratch folder, so the user's own trash is not
 * involved. They create an entry, pass it to freedesktop_trash and then look at both "files" and
 * "info". The helpers for encoding, splitting and relative paths are tested directly with small
 * tables.
 */
#include "delete_guard/freedesktop_trash.h"

#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "delete_guard/test_support.h"

namespace tessaro::guard {
namespace {

using testing::exists;
using testing::list_dir;
using testing::read_file;
using testing::Scratch;

// A home with its data home, all inside the scratch folder.
struct ScratchHome {
  // Declared first because the constructor makes its folders in it, and destroyed last.
  Scratch s;
  FreedesktopTrash t;
  std::string files, info;
  ScratchHome() {
    t.uid = ::getuid();
    t.home = s.make_dir("home");
    t.data_home = s.make_dir("home/.local/share");
    t.home_trash = t.data_home + "/Trash";
    // The plain operations keep clean-up inside the tests from going through the guard.
    t.plain = unguarded();
    files = t.home_trash + "/files";
    info = t.home_trash + "/info";
  }
  std::string path_line(const std::string& trash_name) const {
    std::string text = read_file(info + "/" + trash_name + ".trashinfo");
    std::smatch m;
    // A missing line gives a text that no expected path equals, so the comparison fails and says
    // why.
    return std::regex_search(text, m, std::regex("\nPath=([^\n]*)\n")) ? m[1].str() : "(no Path line)";
  }
};

// The bytes 0x1F and 0x7F lie just outside the printable range on either side, while space and "~"
// are its two ends.
TEST(TrashinfoEncode, KeepsPrintableAsciiAndEscapesEveryOtherByte) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a b%\xC3\xA9\n", "a b%%C3%A9%0A"},
      {" ~#?&=", " ~#?&="},
      {"\x1F\x7F", "%1F%7F"},
      {"\xFF", "%FF"},  // not UTF-8: written byte by byte all the same
      {"/home/u/\xC3\x9C" "bung 1.txt", "/home/u/%C3%9Cbung 1.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(trashinfo_encode(c.in), c.out);
}

// "..." has nothing but leading dots and stays whole; "name." ends in a dot that is not leading,
// so its extension is ".".
TEST(TrashName, SplitsBeforeTheLastDotThatIsNotLeading) {
  struct Case {
    const char *name, *base, *ext;
  } cases[] = {
      {"report.pdf", "report", ".pdf"}, {"archive.tar.gz", "archive.tar", ".gz"}, {".bashrc", ".bashrc", ""},
      {"Makefile", "Makefile", ""},     {"..hidden.txt", "..hidden", ".txt"},    {"...", "...", ""},
      {"name.", "name", "."},
  };
  for (const Case& c : cases) {
    auto [base, ext] = split_trash_name(c.name);
    EXPECT_EQ(base, c.base) << c.name;
    EXPECT_EQ(ext, c.ext) << c.name;
  }
}

TEST(RelativePath, ByComponents) {
  EXPECT_EQ(relative_path("/a/b/c", "/a"), "b/c");
  EXPECT_EQ(relative_path("/a/b", "/a/b"), ".");
  // "b" and "c" of the base are each left by one "..", then "x" is entered.
  EXPECT_EQ(relative_path("/a/x", "/a/b/c"), "../../x");
  EXPECT_EQ(relative_path("/a/b", "/"), "a/b");
}

TEST(FreedesktopTrash, SameNamesGetCounters) {
  ScratchHome h;
  // The three files share a name and differ in content, which is the name of their folder; that
  // shows later which one got which counter.
  for (const char* dir : {"one", "two", "three"}) {
    freedesktop_trash(h.t, h.s.make_file(std::string("home/") + dir + "/report.pdf", dir));
  }
  freedesktop_trash(h.t, h.s.make_file("home/.bashrc"));
  freedesktop_trash(h.t, h.s.make_file("home/x/.bashrc"));
  freedesktop_trash(h.t, h.s.make_file("home/archive.tar.gz"));
  freedesktop_trash(h.t, h.s.make_file("home/y/archive.tar.gz"));
  // The counter goes before the extension, and for ".bashrc", which has none, to the end. Of
  // "archive.tar.gz" only ".gz" counts as extension, so the second becomes "archive.tar.1.gz".
  EXPECT_EQ(list_dir(h.files), (std::vector<std::string>{".bashrc", ".bashrc.1", "archive.tar.1.gz", "archive.tar.gz",
                                                         "report.1.pdf", "report.2.pdf", "report.pdf"}));
  EXPECT_EQ(list_dir(h.info),
            (std::vector<std::string>{".bashrc.1.trashinfo", ".bashrc.trashinfo", "archive.tar.1.gz.trashinfo",
                                      "archive.tar.gz.trashinfo", "report.1.pdf.trashinfo", "report.2.pdf.trashinfo",
                                      "report.pdf.trashinfo"}));
  // The third file finds the plain name and counter 1 taken and gets counter 2.
  EXPECT_EQ(read_file(h.files + "/report.2.pdf"), "three");
  // The info file keeps the original name without the counter. The path is absolute because the
  // file was outside the data home.
  EXPECT_EQ(h.path_line("report.1.pdf"), h.t.home + "/two/report.pdf");
}

TEST(FreedesktopTrash, ANameTakenInEitherFolderIsSkipped) {
  ScratchHome h;
  // An info file without its entry blocks "a.txt", and the dangling link blocks "a.1.txt", so the
  // new file must become "a.2.txt" and leave both untouched.
  h.s.make_file("home/.local/share/Trash/info/a.txt.trashinfo", "someone else's");
  h.s.make_link("home/.local/share/Trash/files/a.1.txt", "/nowhere");  // a trashed link that leads nowhere
  freedesktop_trash(h.t, h.s.make_file("home/a.txt", "mine"));
  EXPECT_EQ(read_file(h.files + "/a.2.txt"), "mine");
  EXPECT_EQ(testing::read_link(h.files + "/a.1.txt"), "/nowhere");
  EXPECT_EQ(read_file(h.info + "/a.txt.trashinfo"), "someone else's");
}

TEST(FreedesktopTrash, InfoFileLayoutAndModes) {
  ScratchHome h;
  // The literal is split after \x9C because "b" is a hexadecimal digit and would be read as part
  // of the escape.
  std::string file = h.s.make_file("home/\xC3\x9C" "bung 1.txt");
  freedesktop_trash(h.t, file);
  std::string text = read_file(h.info + "/\xC3\x9C" "bung 1.txt.trashinfo");
  // In the Path line the two bytes of the letter are escaped and the space is not; the date is
  // local time without a zone.
  EXPECT_TRUE(std::regex_match(text, std::regex("\\[Trash Info\\]\nPath=" + h.t.home +
                                                "/%C3%9Cbung 1.txt\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << text;
  EXPECT_FALSE(exists(file));
  EXPECT_TRUE(exists(h.files + "/\xC3\x9C" "bung 1.txt"));
  EXPECT_EQ(testing::lstat_of(h.info + "/\xC3\x9C" "bung 1.txt.trashinfo").st_mode & 0777, 0600u);
  // The umask can be read only by setting it, so a second call puts the old value back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // mkdir() takes the umask's bits off the requested 0700, so the expected mode does the same.
  EXPECT_EQ(testing::lstat_of(h.files).st_mode & 0777, 0700u & ~mask);
  EXPECT_EQ(testing::lstat_of(h.info).st_mode & 0777, 0700u & ~mask);
}

TEST(FreedesktopTrash, PathIsRelativeOnlyBelowTheDataHome) {
  ScratchHome h;
  freedesktop_trash(h.t, h.s.make_file("home/.local/share/app/notes.txt"));
  // "share2" starts with the text "share" but is another component, so this file is not below the
  // data home.
  freedesktop_trash(h.t, h.s.make_file("home/.local/share2/notes2.txt"));
  freedesktop_trash(h.t, h.s.make_file("home/notes3.txt"));
  EXPECT_EQ(h.path_line("notes.txt"), "app/notes.txt");
  EXPECT_EQ(h.path_line("notes2.txt"), h.t.home + "/.local/share2/notes2.txt");
  EXPECT_EQ(h.path_line("notes3.txt"), h.t.home + "/notes3.txt");
}

TEST(FreedesktopTrash, DataHomeReachedThroughALink) {
  ScratchHome h;
  // The data home is named through a link; the entry by its real path.
  h.s.make_link("data_link", h.t.data_home);
  h.t.data_home = h.s / "data_link";
  freedesktop_trash(h.t, h.s.make_file("home/.local/share/app/n.txt"));
  // With links resolved the entry lies below the data home, but the value is counted from
  // "data_link" as named: one step up to the scratch folder, then down the real path.
  EXPECT_EQ(h.path_line("n.txt"), "../home/.local/share/app/n.txt");
}

TEST(FreedesktopTrash, LinksGoAsLinksAndDirectoriesWhole) {
  ScratchHome h;
  // Despite its name this holds the path of the file inside the folder, which is read later to
  // show that trashing the link left the target alone.
  std::string target_dir = h.s.make_file("home/target/inside.txt", "keep");
  std::string link = h.s.make_link("home/link_to_dir", h.s / "home/target");
  std::string tree = h.s.make_file("home/tree/a/b.txt", "b");
  freedesktop_trash(h.t, link);
  freedesktop_trash(h.t, h.s / "home/tree");
  EXPECT_TRUE(testing::is_link(h.files + "/link_to_dir"));
  // The link keeps its target text; it is neither followed nor rewritten.
  EXPECT_EQ(testing::read_link(h.files + "/link_to_dir"), h.s / "home/target");
  EXPECT_EQ(read_file(target_dir), "keep");
  EXPECT_FALSE(exists(link));
  EXPECT_EQ(read_file(h.files + "/tree/a/b.txt"), "b");
  EXPECT_EQ(h.path_line("link_to_dir"), h.t.home + "/link_to_dir");
}

TEST(FreedesktopTrash, AFailedRenameLeavesNoInfoFile) {
  ScratchHome h;
  // A folder cannot move into its own trash below it.
  h.t.data_home = h.s.make_dir("home/data");
  h.t.home_trash = h.t.data_home + "/Trash";
  // Renaming a folder into its own subfolder fails with EINVAL. By then the info file has been
  // written, so the empty "info" folder shows that it was taken back.
  EXPECT_THROW(freedesktop_trash(h.t, h.t.data_home), std::filesystem::filesystem_error);
  EXPECT_EQ(list_dir(h.t.home_trash + "/info"), std::vector<std::string>{});
  EXPECT_TRUE(exists(h.t.data_home));
  // A missing entry already fails at the first lstat().
  EXPECT_THROW(freedesktop_trash(h.t, h.s / "home/missing"), std::filesystem::filesystem_error);
}

TEST(FreedesktopTrash, DataHomeFromTheEnvironment) {
  Scratch s;
  testing::ScopedEnv home("HOME", s.path());
  {
    // Set but empty must count as unset and lead to .local/share below the home. The block ends
    // this setting before the next one is made.
    testing::ScopedEnv xdg("XDG_DATA_HOME", "");
    FreedesktopTrash t = freedesktop_from_environment(unguarded());
    EXPECT_EQ(t.home, s.path());
    EXPECT_EQ(t.home_trash, s.path() + "/.local/share/Trash");
    EXPECT_EQ(t.uid, ::getuid());
  }
  testing::ScopedEnv xdg("XDG_DATA_HOME", s / "data");
  EXPECT_EQ(freedesktop_from_environment(unguarded()).home_trash, s / "data/Trash");
}

TEST(VolumeTrash, StickyDotTrashOrAPrivateOne) {
  // Need not be the real user: the number only goes into the directory's name.
  unsigned uid = 1234;
  struct Case {
    const char* name;
    std::function<void(const Scratch&)> lay;
    const char* want;
  } cases[] = {
      {"no .Trash", [](const Scratch&) {}, ".Trash-1234"},
      {"plain .Trash", [](const Scratch& s) { s.make_dir(".Trash"); }, ".Trash-1234"},
      {"sticky .Trash",
       [](const Scratch& s) {
         s.make_dir(".Trash");
         ::chmod((s / ".Trash").c_str(), 01777);
       },
       ".Trash/1234"},
      {"link to a sticky folder",
       [](const Scratch& s) {
         s.make_dir("shared");
         ::chmod((s / "shared").c_str(), 01777);
         // The target is sticky, but .Trash itself is a link, so the private directory must be
         // chosen.
         s.make_link(".Trash", s / "shared");
       },
       ".Trash-1234"},
  };
  for (const Case& c : cases) {
    // Each case gets a new folder, so a trash directory made by one cannot decide the next.
    Scratch s;
    c.lay(s);
    EXPECT_EQ(find_ext_volume_trash(s.path(), uid), s / c.want) << c.name;
    // The wide mask also covers the sticky bit, which the new directory must not have.
    EXPECT_EQ(testing::lstat_of(s / c.want).st_mode & 07777, 0700u) << c.name;
  }
}

TEST(VolumeTrash, VolumeRootIsTheMountPointOfTheResolvedPath) {
  EXPECT_EQ(volume_root_of("/"), "/");
  // /proc/self is a link to the directory of the running process. Once it is resolved, the climb
  // goes from there up to /proc, whose device differs from that of "/".
  EXPECT_EQ(volume_root_of("/proc/self/status"), "/proc");
}

}  // namespace
}  // namespace tessaro::guard
