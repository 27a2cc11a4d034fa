#include "launcher/handoff.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace fs = std::filesystem;

namespace tessaro::launcher {
namespace {

class Handoff : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::make_temp_dir("handoff"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path port_file() const { return dir_ / "tessaro-desktop-1000.port"; }
  fs::path dir_;
};

// Takes hand-offs until one arrives or `seconds` pass (the sender waits meanwhile).
std::vector<std::string> take_within(HandoffListener& listener, double seconds) {
  std::vector<std::string> got;
  testing::wait_for([&] { return !(got = take_handoffs(listener)).empty(); }, seconds);
  return got;
}

TEST_F(Handoff, BundlePathReachesTheListenerAndIsAcknowledged) {
  auto listener = open_handoff(port_file());
  ASSERT_TRUE(listener);
  struct stat info {};
  ASSERT_EQ(::stat(port_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // the secret is for this user only
  EXPECT_TRUE(take_handoffs(*listener).empty());  // nobody there: returns at once

  const std::string bundle = "/home/学习者/课程 包.tutorbundle";
  auto sent = std::async(std::launch::async, [&] { return hand_off(port_file(), bundle); });
  EXPECT_EQ(take_within(*listener, 10), std::vector<std::string>{bundle});
  EXPECT_TRUE(sent.get());

  close_handoff(*listener);
  EXPECT_FALSE(fs::exists(port_file()));
  EXPECT_FALSE(hand_off(port_file(), bundle));  // nobody runs any more
}

TEST_F(Handoff, WrongSecretIsRefused) {
  auto listener = open_handoff(port_file());
  ASSERT_TRUE(listener);
  std::ifstream in(port_file());
  int port = 0;
  std::string secret;
  in >> port >> secret;
  ASSERT_EQ(secret.size(), 32u);
  std::atomic<bool> answered{true};
  std::thread intruder([&] {
    testing::OpenConnection connection(port);
    connection.send("0123456789abcdef0123456789abcdef\n/etc/passwd\n");
    answered = connection.read_until("ok\n");
  });
  // Wait until the intruder's request has been taken and dropped.
  testing::wait_for([&] { return !take_handoffs(*listener).empty() || !answered.load(); }, 10);
  intruder.join();
  EXPECT_FALSE(answered);
  close_handoff(*listener);
}

TEST_F(Handoff, StaleOrForeignPortFilesHandNothingOff) {
  struct Case {
    const char* name;
    std::string content;
  };
  int closed_port = testing::free_port();  // nothing listens there
  const Case cases[] = {
      {"listener gone", std::to_string(closed_port) + " 0123456789abcdef0123456789abcdef\n"},
      {"garbage", "not a port file"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(port_file()) << c.content;
    EXPECT_FALSE(hand_off(port_file(), "/x.tutorbundle"));
  }
  fs::remove(port_file());
  EXPECT_FALSE(hand_off(port_file(), "/x.tutorbundle"));  // no file at all
  ASSERT_EQ(::mkfifo(port_file().c_str(), 0600), 0);     // a plain open would wait for a writer
  EXPECT_FALSE(hand_off(port_file(), "/x.tutorbundle"));
  fs::remove(port_file());
  // A line break in the path cannot be sent.
  auto listener = open_handoff(port_file());
  ASSERT_TRUE(listener);
  EXPECT_FALSE(hand_off(port_file(), "/a\n/b"));
  // A new listener replaces a file left behind by one that was killed.
  auto second = open_handoff(port_file());
  ASSERT_TRUE(second);
  auto sent = std::async(std::launch::async, [&] { return hand_off(port_file(), "/y.tutorbundle"); });
  EXPECT_EQ(take_within(*second, 10), std::vector<std::string>{"/y.tutorbundle"});
  EXPECT_TRUE(sent.get());
  EXPECT_TRUE(take_handoffs(*listener).empty());
  close_handoff(*listener);
  close_handoff(*second);
}

TEST_F(Handoff, APortFileOfAnotherUserIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user \"nobody\"";
  auto listener = open_handoff(port_file());
  ASSERT_TRUE(listener);
  ASSERT_EQ(::chown(port_file().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_FALSE(hand_off(port_file(), "/x.tutorbundle"));
  // The same file, ours again, is used: it was the owner that counted.
  ASSERT_EQ(::chown(port_file().c_str(), getuid(), getgid()), 0);
  auto sent = std::async(std::launch::async, [&] { return hand_off(port_file(), "/x.tutorbundle"); });
  EXPECT_EQ(take_within(*listener, 10), std::vector<std::string>{"/x.tutorbundle"});
  EXPECT_TRUE(sent.get());
  close_handoff(*listener);
}

}  // namespace
}  // namespace tessaro::launcher
