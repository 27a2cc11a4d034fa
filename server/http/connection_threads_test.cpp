// The connection threads on a real listening socket of 127.0.0.1, with a serve function
// of the test's own: connections held open at once, then the pool's thread count.
#include "server/http/connection_threads.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace tessaro::http {
namespace {

using testing::OpenConnection;
using testing::wait_for;

// A pool accepting on an ephemeral port on a thread of the test; shut down and joined at
// the end. Each connection is answered "ok" once `concurrent` connections are being
// served at the same time, so a connection queued behind another would never be answered.
class Pool {
 public:
  Pool(int concurrent, std::chrono::milliseconds idle_time)
      : listen_fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        threads_(listen_fd_, [this](int fd) { serve(fd); }, [] {}, idle_time),
        concurrent_(concurrent) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_fd_, 512), 0);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    runner_ = std::thread([this] { threads_.run(); });
  }
  ~Pool() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    runner_.join();
    EXPECT_EQ(threads_.threads(), 0);
    ::close(listen_fd_);
  }

  // Opens `concurrent` connections at once and gives how many were answered "ok".
  int burst() {
    std::vector<OpenConnection> conns;
    for (int i = 0; i < concurrent_; ++i) conns.emplace_back(port_);
    int ok = 0;
    for (auto& c : conns) ok += c.read_until("ok");
    return ok;
  }
  int threads() const { return threads_.threads(); }
  int port() const { return port_; }

 private:
  void serve(int fd) {
    std::unique_lock<std::mutex> lock(mu_);
    if (++serving_ % concurrent_ == 0) all_in_.notify_all();
    const int round = (serving_ - 1) / concurrent_;
    all_in_.wait_for(lock, std::chrono::seconds(20), [&] { return serving_ >= (round + 1) * concurrent_; });
    lock.unlock();
    ::send(fd, "ok", 2, MSG_NOSIGNAL);
    ::close(fd);
  }

  int listen_fd_;
  int port_ = 0;
  ConnectionThreads threads_;
  const int concurrent_;
  std::mutex mu_;
  std::condition_variable all_in_;
  int serving_ = 0;  // guarded by mu_: connections that reached serve()
  std::thread runner_;
};

// More connections at once than any fixed number of kept threads: each is served on a
// thread of its own, and later bursts are served by the same threads.
TEST(ConnectionThreads, EveryConnectionAtOnceHasItsThreadAndThreadsAreReused) {
  constexpr int kAtOnce = 200;
  Pool pool(kAtOnce, std::chrono::minutes(5));
  ASSERT_EQ(pool.burst(), kAtOnce);
  const int after_first = pool.threads();
  EXPECT_GE(after_first, kAtOnce);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pool.burst(), kAtOnce);
  // A thread still closing its last connection when the next burst arrives is replaced.
  EXPECT_LE(pool.threads(), after_first + kAtOnce / 10);
}

// Threads left without a connection end, except the one that runs the pool, and new
// connections are served as before.
TEST(ConnectionThreads, IdleThreadsEndAndTheLastOneStaysWaiting) {
  Pool pool(20, std::chrono::milliseconds(100));
  ASSERT_EQ(pool.burst(), 20);
  EXPECT_TRUE(wait_for([&] { return pool.threads() == 1; }, 10)) << pool.threads() << " threads";
  EXPECT_EQ(pool.burst(), 20);
}

}  // namespace
}  // namespace tessaro::http
