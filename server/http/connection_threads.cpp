#include "server/http/connection_threads.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace tessaro::http {
namespace {

// Connections that have arrived and wait to be accepted: Linux gives a listening socket's
// accept queue length as its count of unacknowledged segments. 0 when unknown.
int queued_connections(int listen_fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(listen_fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  return static_cast<int>(info.tcpi_unacked);
}

}  // namespace

ConnectionThreads::ConnectionThreads(int listen_fd, Serve serve, std::function<void()> out_of_descriptors,
                                     std::chrono::milliseconds idle_time)
    : listen_fd_(listen_fd), serve_(std::move(serve)), out_of_descriptors_(std::move(out_of_descriptors)) {
  // accept() gives EAGAIN after this long without a connection: the waiting thread may end.
  timeval tv{static_cast<time_t>(idle_time.count() / 1000), static_cast<suseconds_t>(idle_time.count() % 1000 * 1000)};
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int ConnectionThreads::threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_;
}

void ConnectionThreads::run() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++threads_;
  }
  ++waiting_;
  work(/*runner=*/true);
  std::unique_lock<std::mutex> lock(mu_);
  ended_.wait(lock, [this] { return threads_ == 0; });
}

void ConnectionThreads::start_threads(int n, int then) {
  for (int i = 0; i < n; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++threads_;
    }
    ++waiting_;
    try {
      std::thread([this, then] {
        if (then > 0) start_threads(then, 0);
        work(/*runner=*/false);
      }).detach();
    } catch (const std::system_error&) {
      --waiting_;  // the threads there are go back to accept() when their connections are done
      {
        std::lock_guard<std::mutex> lock(mu_);
        --threads_;
      }
      // Out of threads as out of descriptors: a connection that is slow to send its
      // request gives its thread back, and a thread waits in accept() again sooner.
      out_of_descriptors_();
      return;
    }
  }
}

void ConnectionThreads::work(bool runner) {
  while (true) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // Someone must wait for the next connection, and in a burst each queued one needs a
      // thread too: the one started here starts those at once, rather than each by the one
      // before it, while this connection is served without waiting for them.
      if (--waiting_ == 0) start_threads(1, queued_connections(listen_fd_));
      serve_(fd);
      ++waiting_;
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Idle too long: this thread ends, unless it is run()'s own or the last one waiting.
      if (runner) continue;
      if (waiting_.fetch_sub(1) > 1) break;
      ++waiting_;
      continue;
    }
    if (errno == EMFILE || errno == ENFILE) {
      out_of_descriptors_();
      continue;
    }
    if (errno == EINVAL) {  // the listening socket was shut down
      --waiting_;
      break;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (--threads_ == 0) ended_.notify_all();
}

}  // namespace tessaro::http
