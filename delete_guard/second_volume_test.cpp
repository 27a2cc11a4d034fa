// Trash on a second volume: a tmpfs mounted in a private mount namespace of a child
// process, so nothing is visible outside it. Needs root; skipped otherwise.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "delete_guard/freedesktop_trash.h"
#include "delete_guard/test_support.h"

namespace tessaro::guard {
namespace {

using testing::exists;
using testing::read_file;
using testing::Scratch;

// Checks collected in the child and sent back as text: empty means all passed.
struct Checks {
  // One line for each failed check, so a single run in the child can report several. An
  // expectation made directly in the child process would not reach the parent's test result.
  std::ostringstream failures;
  void expect(bool ok, const std::string& what) {
    if (!ok) failures << what << "\n";
  }
  std::string result() const { return failures.str(); }
};

// Enters a private mount namespace and mounts a tmpfs on each folder.
std::function<std::string()> mount_tmpfs(std::vector<std::string> points) {
  // The list is captured by value because the returned function runs after this call has ended.
  return [points]() -> std::string {
    if (::geteuid() != 0) return "skip: needs root";
    if (::unshare(CLONE_NEWNS) != 0) return "skip: no mount namespace";
    // Has to come before the mounts: where "/" is shared, a new mount would otherwise spread to
    // the parent's namespace. The setting covers the mounts below "/" as well.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "skip: cannot make mounts private";
    for (const std::string& p : points) {
      if (::mount("guard-test", p.c_str(), "tmpfs", 0, "mode=0755") != 0) return "skip: cannot mount tmpfs";
    }
    return "";
  };
}

// GTEST_SKIP returns from this helper alone, not from the test that called it. The tests therefore
// make this call their last statement.
void expect_result(const std::string& result) {
  if (result.starts_with("skip:")) GTEST_SKIP() << result;
  EXPECT_EQ(result, "");
}

// Fills in the fields by hand so that the home and the trash lie in the scratch folder instead of
// the user's own. `data_home` is left to the caller because its place decides whether the home
// trash is on the same volume as the home.
FreedesktopTrash scratch_trash(const Scratch& s, const std::string& data_home) {
  FreedesktopTrash t;
  t.uid = ::getuid();
  t.home = s.make_dir("home");
  t.data_home = data_home;
  t.home_trash = data_home + "/Trash";
  t.plain = unguarded();
  return t;
}

std::string path_line(const std::string& info_file) {
  std::string text = read_file(info_file);
  std::size_t at = text.find("\nPath=");
  if (at == std::string::npos) return "(no Path line)";
  // The 6 skips the newline and "Path="; for "\nPath=docs/a.txt\n" the result is "docs/a.txt". If
  // no newline follows, the length is far too large and substr stops at the end of the text.
  return text.substr(at + 6, text.find('\n', at + 6) - at - 6);
}

// The home trash is on the build tree's volume and the files are on the tmpfs. Each entry must
// stay on its own volume, with a Path relative to the top of that volume. The three files go
// through the choices in turn: no shared .Trash, one without the sticky bit, and one with it.
TEST(SecondVolume, EntriesGoToTheTrashOfTheirOwnVolume) {
  Scratch s;
  std::string vol = s.make_dir("vol");
  expect_result(testing::run_in_child(mount_tmpfs({vol}), [&] {
    Checks c;
    FreedesktopTrash t = scratch_trash(s, s / "home/.local/share");
    std::string uid = std::to_string(t.uid);

    std::string a = s.make_file("vol/docs/a.txt", "a");
    freedesktop_trash(t, a);
    c.expect(read_file(vol + "/.Trash-" + uid + "/files/a.txt") == "a", "a.txt not in .Trash-uid");
    c.expect(path_line(vol + "/.Trash-" + uid + "/info/a.txt.trashinfo") == "docs/a.txt", "Path not relative to the volume");
    c.expect(!exists(a), "a.txt still there");

    s.make_dir("vol/.Trash");  // without the sticky bit: not used
    freedesktop_trash(t, s.make_file("vol/b.txt"));
    c.expect(exists(vol + "/.Trash-" + uid + "/files/b.txt"), "b.txt not in .Trash-uid");

    ::chmod((vol + "/.Trash").c_str(), 01777);
    freedesktop_trash(t, s.make_file("vol/c.txt"));
    // The .Trash-uid folder still exists from the steps before, so this also shows that a usable
    // shared .Trash is preferred to it.
    c.expect(exists(vol + "/.Trash/" + uid + "/files/c.txt"), "c.txt not in .Trash/uid");
    c.expect(path_line(vol + "/.Trash/" + uid + "/info/c.txt.trashinfo") == "c.txt", "c.txt Path");
    c.expect(!exists(t.home_trash), "the home trash was used");
    return c.result();
  }));
}

// Source and trash are on different volumes, where a rename cannot work, so contents, permission
// bits, modification time and links have to be carried over by copying. A file, a link and a tree
// are moved in turn into the same trash.
TEST(SecondVolume, AHomeTrashOnAnotherVolumeTakesCopies) {
  Scratch s;
  std::string vol = s.make_dir("vol");
  expect_result(testing::run_in_child(mount_tmpfs({vol}), [&] {
    Checks c;
    // The home lies on the build tree's volume, its data home on the tmpfs.
    FreedesktopTrash t = scratch_trash(s, s / "vol/data");
    std::string files = t.home_trash + "/files/";

    std::string file = s.make_file("home/f.sh", "#!/bin/sh\n");
    ::chmod(file.c_str(), 0751);
    // The first value is the access time and the second the modification time. They differ, and
    // both lie far in the past, so a copy that took the current time or mixed up the two would be
    // noticed.
    timespec old_times[2] = {{1'000'000'000, 0}, {1'100'000'000, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), old_times, 0);
    freedesktop_trash(t, file);
    c.expect(!exists(file), "source file still there");
    c.expect(read_file(files + "f.sh") == "#!/bin/sh\n", "content");
    struct stat st = testing::lstat_of(files + "f.sh");
    c.expect((st.st_mode & 07777) == 0751, "permission bits");
    c.expect(st.st_mtim.tv_sec == 1'100'000'000, "modification time");
    // In the home trash the Path is absolute, unlike the relative one in a trash at the top of a
    // volume.
    c.expect(path_line(t.home_trash + "/info/f.sh.trashinfo") == s / "home/f.sh", "Path of f.sh");

    std::string keep = s.make_file("home/keep.txt", "keep");
    std::string link = s.make_link("home/link", keep);
    freedesktop_trash(t, link);
    c.expect(testing::read_link(files + "link") == keep, "link not copied as a link");
    // The target's content is checked as well, since a move that followed the link would have
    // taken keep.txt away.
    c.expect(!exists(link) && read_file(keep) == "keep", "link source or its target");

    s.make_file("home/tree/sub/x.txt", "x");
    s.make_link("home/tree/sub/to_keep", keep);
    ::chmod((s / "home/tree/sub").c_str(), 0750);
    freedesktop_trash(t, s / "home/tree");
    c.expect(read_file(files + "tree/sub/x.txt") == "x", "tree content");
    c.expect(testing::read_link(files + "tree/sub/to_keep") == keep, "inner link");
    c.expect((testing::lstat_of(files + "tree/sub").st_mode & 07777) == 0750, "folder permission bits");
    c.expect(!exists(s / "home/tree") && read_file(keep) == "keep", "tree source or the link's target");
    return c.result();
  }));
}

// The folder holds a regular file, which can be copied, beside a pipe, whose move has to fail. The
// source may be removed only after the whole copy has succeeded, so both entries must still be
// there and no info file may remain for an entry that never arrived.
TEST(SecondVolume, AFailedCrossDeviceMoveKeepsTheSource) {
  Scratch s;
  std::string vol = s.make_dir("vol");
  expect_result(testing::run_in_child(mount_tmpfs({vol}), [&] {
    Checks c;
    FreedesktopTrash t = scratch_trash(s, s / "vol/data");
    s.make_file("home/box/a.txt", "a");
    std::string fifo = s / "home/box/pipe";
    ::mkfifo(fifo.c_str(), 0600);
    bool failed = false;
    try {
      freedesktop_trash(t, s / "home/box");
    } catch (const std::filesystem::filesystem_error&) {
      failed = true;
    }
    c.expect(failed, "no failure for a pipe");
    c.expect(exists(s / "home/box/a.txt") && exists(fifo), "source changed");
    c.expect(testing::list_dir(t.home_trash + "/info").empty(), "info file left behind");
    return c.result();
  }));
}

}  // namespace
}  // namespace tessaro::guard
