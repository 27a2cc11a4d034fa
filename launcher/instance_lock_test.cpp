/*
 * Checks the lock, the process id test and the choice of directory against real files and real
 * processes: children started with posix_spawn supply ids of running owners, and reaped ones
 * supply ids of dead owners. The InstanceLock tests pass explicit paths in a fresh temporary
 * directory. The InstanceDir tests call the functions without arguments, so they first point HOME,
 * TMPDIR and the XDG variables into a sandbox of their own. The environment belongs to the whole
 * process, so these tests must not run side by side in threads of one process.
 */
#include "launcher/instance_lock.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <optional>
#include <fstream>
#include <iterator>

#include "tests/support/server_process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace tessaro::launcher {
namespace {

// The strings are taken by value because argv needs writable char pointers; they point into `args`
// and stay valid until posix_spawn has returned. argv[0] serves as the path itself, with no search
// through PATH, so callers give absolute paths.
pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// The id of a process that has ended and been reaped.
pid_t dead_pid() {
  pid_t pid = spawn({"/bin/true"});
  // Until it is reaped an ended child remains as a zombie, which still accepts signal 0 and would
  // count as a live owner.
  waitpid(pid, nullptr, 0);
  return pid;
}

// A running process for the lifetime of the object. The 30 seconds bound how long a child lingers
// if the test dies before the destructor; they are also the time a test has before its "live"
// owner ends by itself.
struct LiveChild {
  pid_t pid = spawn({"/bin/sleep", "30"});
  ~LiveChild() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// A missing file reads as an empty string, since the stream that failed to open yields no
// characters.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces former content. The temporary stream is closed at the end of the statement, so the text
// is in the file before the caller goes on.
void write_all(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class InstanceLock : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::make_temp_dir("lock"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path lock() const { return instance_file(dir_, getuid(), "lock"); }
  fs::path dir_;
};

TEST_F(InstanceLock, FreeLockIsTakenAndReleased) {
  auto release = acquire_instance_lock(lock());
  ASSERT_TRUE(release);
  EXPECT_EQ(read_all(lock()), std::to_string(getpid()));  // digits only, no line break
  struct stat info {};
  ASSERT_EQ(::stat(lock().c_str(), &info), 0);
  // The mask drops the file type bits, which st_mode carries as well.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A second taker in the same state is refused: the owner (us) is alive.
  EXPECT_FALSE(acquire_instance_lock(lock()));
  (*release)();
  EXPECT_FALSE(fs::exists(lock()));
  (*release)();  // a second release finds nothing and stays quiet
}

TEST_F(InstanceLock, OwnerStates) {
  LiveChild live;
  struct Case {
    const char* name;
    std::string content;
    bool taken;
  };
  // The last row is 2^32 + 1: cut to 32 bits it becomes 1, a process that always runs and that a
  // test run as root may signal, so without a range check the lock would look held.
  const Case cases[] = {
      {"running owner", std::to_string(live.pid), false},
      {"running owner, blanks and non-ASCII bytes around", "\xEF\xBB\xBF " + std::to_string(live.pid) + "\n", false},
      {"dead owner", std::to_string(dead_pid()), true},
      {"empty file", "", true},
      {"blank file", " \n", true},
      {"garbage", "not a pid", true},
      {"zero", "0", true},
      {"id beyond pid_t, would wrap onto init", "4294967297", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(lock(), c.content);
    auto release = acquire_instance_lock(lock());
    // EXPECT, not ASSERT, so that one failing row does not hide the results of the rows after it.
    EXPECT_EQ(release.has_value(), c.taken);
    if (release) {
      EXPECT_EQ(read_all(lock()), std::to_string(getpid()));
      (*release)();
    } else {
      EXPECT_EQ(read_all(lock()), c.content);  // a refusal leaves the owner's file alone
    }
    // Clears what a refused row left behind; after a release the file is already gone, and
    // removing a missing path is no error.
    fs::remove(lock());
  }
}

// The user ids only shape the file names here: both locks hold this test's own process id. The
// second one is granted because its name differs, not because its owner looks dead.
TEST_F(InstanceLock, EachUserHasALockOfHisOwnInTheSharedDirectory) {
  EXPECT_EQ(instance_file(dir_, 1000, "lock"), dir_ / "tessaro-desktop-1000.lock");
  auto first = acquire_instance_lock(instance_file(dir_, 1000, "lock"));
  ASSERT_TRUE(first);
  // Another user of the same temporary directory starts: not refused.
  auto second = acquire_instance_lock(instance_file(dir_, 1001, "lock"));
  ASSERT_TRUE(second);
  // The first user's second start still is.
  EXPECT_FALSE(acquire_instance_lock(instance_file(dir_, 1000, "lock")));
  (*first)();
  EXPECT_FALSE(fs::exists(instance_file(dir_, 1000, "lock")));
  EXPECT_TRUE(fs::exists(instance_file(dir_, 1001, "lock")));
  (*second)();
}

// A directory with an entry in it cannot be removed by a plain remove, even by root, whereas an
// empty one could; "inside" is what makes the takeover fail.
TEST_F(InstanceLock, StaleLockThatCannotBeRemovedIsRefused) {
  // Unreadable as a file, so stale; not removable as a file, so refused.
  fs::create_directories(lock() / "inside");
  EXPECT_FALSE(acquire_instance_lock(lock()));
  EXPECT_TRUE(fs::is_directory(lock()));
}

// With the parent directory missing, creation fails because there is no such path, not because the
// file exists, so this must not be handled as a stale lock.
TEST_F(InstanceLock, CreationFailureOtherThanExistingFileThrows) {
  EXPECT_THROW(acquire_instance_lock(dir_ / "missing" / "x.lock"), fs::filesystem_error);
}

TEST(PidAlive, Values) {
  LiveChild live;
  const std::string self = std::to_string(getpid());
  struct Case {
    std::string pid;
    bool alive;
  };
  // The last row is 2147483649, which squeezed into a 32-bit id would turn into -2147483647, and
  // kill takes a negative id for a process group.
  const Case cases[] = {
      {self, true},
      {" " + self + "\n", true},
      {std::to_string(live.pid), true},
      {std::to_string(dead_pid()), false},
      {"0", false},
      {"-1", false},  // kill(-1, 0) would ask about every process
      {"abc", false},
      {"", false},
      {std::to_string(static_cast<long long>(INT_MAX) + 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    EXPECT_EQ(_pid_alive(c.pid), c.alive);
  }
  EXPECT_TRUE(_pid_alive(static_cast<long long>(getpid())));
}

// Sets (or, with nothing, removes) environment variables for the object's lifetime.
struct ScopedEnv {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  // The old value is copied before setenv runs, because setenv may invalidate the pointer getenv
  // returned.
  explicit ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* old = getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }
  // Restores in the order of saving, so each name may be listed only once: for a name given twice,
  // the second entry holds the first new value and would win over the original.
  ~ScopedEnv() {
    for (auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
};

// Looks at a symbolic link itself, not its target. A missing path gives 0, so "nothing there" can
// be compared before and after like any other state.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A sandbox for the choice of directory: HOME, the data home, the temporary directory
// (the old place) and a runtime directory "run" of mode 0700, all fresh.
class InstanceDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::make_temp_dir("instance-dir");
    for (const char* dir : {"home", "tmp", "run"}) fs::create_directories(root_ / dir);
    // Set explicitly because the mode of a newly created directory depends on the umask.
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    env_.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
        {"HOME", (root_ / "home").string()},
        {"XDG_DATA_HOME", std::nullopt},
        {"TMPDIR", (root_ / "tmp").string()},
        {"XDG_RUNTIME_DIR", run().string()}});
  }
  void TearDown() override {
    // The variables go back first, so that none still names the sandbox once it is deleted.
    env_.reset();
    fs::remove_all(root_);
  }
  fs::path run() const { return root_ / "run"; }
  // Expected place with XDG_DATA_HOME unset, which is why SetUp removes that variable.
  fs::path state() const { return root_ / "home" / ".local" / "share" / "TessaroLauncher"; }
  fs::path old_lock() const { return instance_file(root_ / "tmp", getuid(), "lock"); }

  fs::path root_;
  std::optional<ScopedEnv> env_;
};

TEST_F(InstanceDir, RuntimeDirOnlyWhenItIsOursAloneElseTheStateDirMadePrivate) {
  struct Case {
    const char* name;
    std::function<void()> arrange;  // run() starts out as a good runtime directory
    bool runtime;
  };
  const Case cases[] = {
      {"ours, mode 0700", [] {}, true},
      {"group may enter", [&] { fs::permissions(run(), fs::perms::group_exec, fs::perm_options::add); }, false},
      {"others may read", [&] { fs::permissions(run(), fs::perms::others_read, fs::perm_options::add); }, false},
      {"symbolic link to a good directory",
       [&] {
         fs::rename(run(), root_ / "real-run");
         fs::create_directory_symlink(root_ / "real-run", run());
       },
       false},
      {"a file",
       [&] {
         fs::remove(run());
         write_all(run(), "");
       },
       false},
      {"missing", [&] { fs::remove(run()); }, false},
      {"relative path", [&] { setenv("XDG_RUNTIME_DIR", "run", 1); }, false},
      {"unset", [] { unsetenv("XDG_RUNTIME_DIR"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from scratch, as the one before may have left a link, a file or a wider
    // mode. Removing run() deletes only the link, hence the separate removal of its target; and
    // with state() gone, the 0700 found below must come from instance_dir itself.
    fs::remove_all(state());
    fs::remove_all(root_ / "real-run");
    fs::remove_all(run());
    fs::create_directories(run());
    fs::permissions(run(), fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", run().c_str(), 1);
    c.arrange();
    fs::path expected = c.runtime ? run() : state();
    EXPECT_EQ(instance_dir(), expected);
    EXPECT_EQ(lock_file_path(), instance_file(expected, getuid(), "lock"));
    EXPECT_EQ(port_file_path(), instance_file(expected, getuid(), "port"));
    if (!c.runtime) {
      EXPECT_EQ(mode_of(state()), 0700u);
    }
  }
  EXPECT_EQ(old_lock_file_path(), old_lock());
  EXPECT_EQ(old_port_file_path(), instance_file(root_ / "tmp", getuid(), "port"));
}

TEST_F(InstanceDir, ALiveLockOfOursInTheOldPlaceRefusesTheStart) {
  LiveChild live;
  struct Case {
    const char* name;
    std::function<void()> arrange;  // of the old place
    bool taken;
  };
  const Case cases[] = {
      {"our lock, owner running", [&] { write_all(old_lock(), std::to_string(live.pid)); }, false},
      {"our lock, owner gone", [&] { write_all(old_lock(), std::to_string(dead_pid())); }, true},
      {"nothing there", [] {}, true},
      {"symbolic link to a running lock",
       [&] {
         // The target names a running process, so only the refusal to follow the link lets this
         // row take the lock.
         write_all(root_ / "elsewhere", std::to_string(live.pid));
         fs::create_symlink(root_ / "elsewhere", old_lock());
       },
       true},
      {"a FIFO, which a plain open would wait on", [&] { ASSERT_EQ(::mkfifo(old_lock().c_str(), 0600), 0); }, true},
      {"a directory", [&] { fs::create_directory(old_lock()); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    mode_t before = mode_of(old_lock());
    auto release = acquire_instance_lock();
    EXPECT_EQ(release.has_value(), c.taken);
    // A refusal must not leave a new lock behind in the current place either.
    EXPECT_EQ(fs::exists(lock_file_path()), c.taken);
    EXPECT_EQ(mode_of(old_lock()), before);  // the old place is never touched
    if (release) (*release)();
    // remove_all copes with every kind of entry the rows create, but does not follow the link, so
    // its target is removed on its own.
    fs::remove_all(old_lock());
    fs::remove(root_ / "elsewhere");
  }
}

// Files of another account in the shared directory are its own business: chowned to
// "nobody", which needs root.
TEST_F(InstanceDir, AnotherUsersFilesCountForNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user \"nobody\"";
  LiveChild live;

  // Their lock in the old place, naming a running process, neither refuses nor goes.
  write_all(old_lock(), std::to_string(live.pid));
  ASSERT_EQ(::chown(old_lock().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // The owner runs and root may signal it, so the file's ownership alone decides here.
  EXPECT_FALSE(_live_lock_of_ours(old_lock()));
  auto release = acquire_instance_lock();
  ASSERT_TRUE(release);
  EXPECT_EQ(read_all(old_lock()), std::to_string(live.pid));
  (*release)();

  // A runtime directory of theirs, even of mode 0700, is not ours.
  ASSERT_EQ(::chown(run().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // Root could enter the directory all the same: the choice rests on the owner, not on whether
  // access works.
  EXPECT_EQ(instance_dir(), state());
}

}  // namespace
}  // namespace tessaro::launcher
