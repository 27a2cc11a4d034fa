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

// Bodies that trickle go before heads that wait; a body that arrives at a good rate goes
// only when nothing else is left, and one that is all in is never shed.
TEST(HeadReaders, ShedsTheSlowestBodyFirstThenHeadsThenAnyBody) {
  using namespace std::chrono_literals;
  HeadReaders readers;
  Pair head, trickle, slower, fast, done;
  const auto started = HeadReaders::Clock::now() - 2s;
  readers.enter(head.server());
  for (const Pair* p : {&trickle, &slower, &fast, &done}) ASSERT_TRUE(readers.enter_body(p->server(), started));
  readers.body_received(trickle.server(), 3000);    // 1.5 KB/s
  readers.body_received(slower.server(), 100);      // 50 B/s
  readers.body_received(fast.server(), 8u << 20);   // 4 MB/s
  readers.body_received(done.server(), 10);
  EXPECT_TRUE(readers.leave(done.server()));  // all in

  const auto shed_next = [&](const Pair& expected) {
    EXPECT_TRUE(readers.shed_oldest());
    EXPECT_TRUE(expected.shut_down());
    readers.close(expected.server());
  };
  shed_next(slower);
  shed_next(trickle);
  shed_next(head);
  shed_next(fast);
  EXPECT_FALSE(readers.shed_oldest());
  EXPECT_FALSE(done.shut_down());
  readers.close(done.server());
}

}  // namespace
}  // namespace tessaro::http
