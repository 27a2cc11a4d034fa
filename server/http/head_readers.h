#pragma once
// Connections still reading their request: its head, or its body. When the process runs
// out of file descriptors or threads, the accept loop sheds one of them, so that a new
// request can be accepted at once instead of after a timeout: first the body reader
// whose body arrives slowest, if one arrives below kMinBodyRate; else the connection
// that has waited longest for its head; else the slowest body reader. A request whose
// body is all in, being handled or answered, is never registered, so it is never shed.
//
// Shedding shuts the socket down (the reading thread's poll wakes, its recv gives 0);
// the reading thread alone closes its descriptor, and it does so through close() below,
// which ends the registration first: a shut-down meant for one connection can then
// never reach a later one that reuses the descriptor number.
//
// Thread-safe. One registry for the process, as the descriptor table is (the server's
// is part of its app::Services).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace tessaro::http {

// The rate a request body must keep on average once kBodyGrace has passed since it
// began: a body that falls behind is closed (server.cpp), and one below it is the first
// to be shed. A learner's upload over loopback arrives thousands of times faster.
inline constexpr double kMinBodyRate = 64 * 1024;  // bytes per second
inline constexpr std::chrono::seconds kBodyGrace{10};

class HeadReaders {
 public:
  using Clock = std::chrono::steady_clock;

  // Registers `fd` as reading its head from now on.
  void enter(int fd);
  // Ends the registration once the head is complete. False when `fd` was shed meanwhile:
  // it stays registered, its socket is shut down, and the caller should only close() it.
  bool leave(int fd);
  // Registers `fd` as reading its body, begun at `since`; body_received tells how much
  // has come so far, and leave() ends it once the body is all in. False when `fd` was
  // shed meanwhile (as for leave).
  bool enter_body(int fd, Clock::time_point since);
  void body_received(int fd, std::uint64_t received);
  // Closes `fd`, registered or not, ending any registration.
  void close(int fd);
  // Shuts down one connection (the order above), unless one shed earlier is still open.
  // True when a shed connection is now waiting to be closed; false when nothing is
  // registered that could be shed.
  bool shed_oldest();
  // Waits up to `timeout` until every shed connection has been closed.
  void wait_shed_closed(std::chrono::milliseconds timeout);

 private:
  struct Entry {
    std::uint64_t since;  // order of registration: smaller has waited longer
    bool shed;
    bool body = false;             // reading its body rather than its head
    Clock::time_point body_since{};  // when the body began
    std::uint64_t received = 0;    // body bytes so far
  };
  void shed(std::unordered_map<int, Entry>::iterator it);
  std::mutex mu_;
  std::condition_variable closed_;
  std::unordered_map<int, Entry> entries_;  // guarded by mu_
  std::uint64_t next_ = 0;                  // guarded by mu_
  int shed_open_ = 0;                       // guarded by mu_: shed, not yet closed
};

}  // namespace tessaro::http
