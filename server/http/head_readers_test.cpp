// The registry of connections reading their head, on socket pairs: the registered end
// is the server's, the other end shows whether shedding shut it down.
#include "server/http/head_readers.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaro::http {
namespace {

struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~Pair() { ::close(fds[1]); }  // fds[0] is closed by the registry
  int server() const { return fds[0]; }
  bool shut_down() const {
    char c;
    return ::recv(fds[1], &c, 1, MSG_DONTWAIT) == 0;
  }
  int fds[2];
};

TEST(HeadReaders, ShedsTheLongestWaitingOneAtATimeAndNeverAFinishedHead) {
  HeadReaders readers;
  Pair a, b, c;
  // Registered newest-first by descriptor number, so age and number disagree.
  readers.enter(c.server());
  readers.enter(b.server());
  readers.enter(a.server());
  EXPECT_TRUE(readers.leave(b.server()));  // head complete: b is being handled now

  EXPECT_TRUE(readers.shed_oldest());
  EXPECT_TRUE(c.shut_down());
  EXPECT_FALSE(a.shut_down());
  EXPECT_TRUE(readers.shed_oldest());  // c is not closed yet: nobody else is shed
  EXPECT_FALSE(a.shut_down());
  EXPECT_FALSE(readers.leave(c.server()));  // its head may complete, but it stays shed
  readers.close(c.server());

  EXPECT_TRUE(readers.shed_oldest());
  EXPECT_TRUE(a.shut_down());
  readers.close(a.server());
  EXPECT_FALSE(readers.shed_oldest());  // only b is left, and it is past its head
  EXPECT_FALSE(b.shut_down());
  readers.close(b.server());
}

}  // namespace
}  // namespace tessaro::http
