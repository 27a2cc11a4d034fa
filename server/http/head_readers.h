#pragma once
// Connections still reading their request head. When the process runs out of file
// descriptors, the accept loop sheds the one that has waited longest, so that a new
// request can be accepted at once instead of after the head timeout. A connection whose
// head is complete is never registered, so a request being handled or answered is never
// shed.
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

class HeadReaders {
 public:
  // Registers `fd` as reading its head from now on.
  void enter(int fd);
  // Ends the registration once the head is complete. False when `fd` was shed meanwhile:
  // it stays registered, its socket is shut down, and the caller should only close() it.
  bool leave(int fd);
  // Closes `fd`, registered or not, ending any registration.
  void close(int fd);
  // Shuts down the connection that has waited longest, unless one shed earlier is still
  // open. True when a shed connection is now waiting to be closed; false when nothing is
  // registered that could be shed.
  bool shed_oldest();
  // Waits up to `timeout` until every shed connection has been closed.
  void wait_shed_closed(std::chrono::milliseconds timeout);

 private:
  struct Entry {
    std::uint64_t since;  // order of registration: smaller has waited longer
    bool shed;
  };
  std::mutex mu_;
  std::condition_variable closed_;
  std::unordered_map<int, Entry> entries_;  // guarded by mu_
  std::uint64_t next_ = 0;                  // guarded by mu_
  int shed_open_ = 0;                       // guarded by mu_: shed, not yet closed
};

}  // namespace tessaro::http
