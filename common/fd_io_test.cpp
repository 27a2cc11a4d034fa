#include "common/fd_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace tessaro {
namespace {

// More than a pipe or a socket buffer takes at once, so the writes come in pieces.
std::string large() {
  std::string s(1 << 20, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

std::string read_to_end(int fd) {
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

TEST(FdIo, EveryByteArrivesInOrder) {
  const std::string bytes = large();
  for (bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "send_all" : "write_all");
    int fds[2];
    ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : ::pipe(fds), 0);
    std::string got;
    std::thread reader([&] { got = read_to_end(fds[0]); });
    EXPECT_TRUE(socket ? send_all(fds[1], bytes) : write_all(fds[1], bytes));
    EXPECT_TRUE(write_all(fds[1], ""));
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(got == bytes) << got.size();
  }
}

TEST(FdIo, FailuresSayWhy) {
  errno = 0;
  EXPECT_FALSE(write_all(-1, "x"));
  EXPECT_EQ(errno, EBADF);

  // A peer that has gone: EPIPE, and the process lives on without SIGPIPE.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_FALSE(send_all(fds[1], large()));
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tessaro
