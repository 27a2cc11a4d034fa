/*
 * Tests the lock against real files in a fresh temporary directory and against real processes, so
 * that a live or dead owner is what the kernel reports. The helpers supply a running child, the id
 * of a reaped one and raw access to the lock file's content. Most tests put a certain state in the
 * lock's place, try to take the lock and then look at what is left on disk. The test process can
 * play both owner and second taker, because its own recorded id counts as a live owner like any
 * other.
 */
#include "launcher/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>

#include "tests/support/server_process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace tessaro::launcher {
namespace {

// `args` is a copy owned by this call, so the pointers in `argv` stay valid until the spawn
// returns. No PATH search takes place: the first argument must be a full path.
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
  // Without the wait the ended child would stay a zombie, for which signal 0 still succeeds, and
  // it would count as alive.
  waitpid(pid, nullptr, 0);
  return pid;
}

// A process that runs for as long as the object lives. The destructor kills and reaps it, so that
// neither a sleeper nor a zombie outlasts the test.
struct LiveChild {
  pid_t pid = spawn({"/bin/sleep", "30"});
  ~LiveChild() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the lock code reads it.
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
  // A lock is refused only for an id that runs. In the second case the three leading bytes are all
  // 0x80 or above, so they are dropped, and trimming the space and line break leaves the bare id.
  // The last id is 2^32 + 1, which would become 1 if cut to 32 bits.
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
    EXPECT_EQ(release.has_value(), c.taken);
    if (release) {
      EXPECT_EQ(read_all(lock()), std::to_string(getpid()));
      (*release)();
    } else {
      EXPECT_EQ(read_all(lock()), c.content);  // a refusal leaves the owner's file alone
    }
    // After a refusal the file is still there and would leak into the next case; after a release
    // this finds nothing, which is no error.
    fs::remove(lock());
  }
}

TEST_F(InstanceLock, EachUserHasALockOfHisOwnInTheSharedDirectory) {
  EXPECT_EQ(instance_file(dir_, 1000, "lock"), dir_ / "tessaro-desktop-1000.lock");
  EXPECT_EQ(lock_file_path(), instance_file(fs::temp_directory_path(), getuid(), "lock"));
  // The uid is only a part of the file name, so one process can stand in for both users.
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

TEST_F(InstanceLock, StaleLockThatCannotBeRemovedIsRefused) {
  // Unreadable as a file, so stale; not removable as a file, so refused.
  fs::create_directories(lock() / "inside");
  EXPECT_FALSE(acquire_instance_lock(lock()));
  EXPECT_TRUE(fs::is_directory(lock()));
}

TEST_F(InstanceLock, CreationFailureOtherThanExistingFileThrows) {
  // The parent directory is absent, so the open fails with ENOENT and not with EEXIST, the one
  // error that means a held or stale lock.
  EXPECT_THROW(acquire_instance_lock(dir_ / "missing" / "x.lock"), fs::filesystem_error);
}

TEST(PidAlive, Values) {
  LiveChild live;
  const std::string self = std::to_string(getpid());
  struct Case {
    std::string pid;
    bool alive;
  };
  // The last id is 2147483649: cut to 32 bits it would be negative and address a process group.
  // The cast to long long before the addition keeps the sum itself from overflowing.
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

}  // namespace
}  // namespace tessaro::launcher
