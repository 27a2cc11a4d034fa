#pragma once
// The floor of the HTTP benchmark: the least any server can do for one request on one
// connection on this machine. One thread accepts, reads the request head, writes a
// fixed answer of the same shape as the version answer and closes; no routing, no JSON,
// no threads per connection. Whatever a real server costs beyond it is its own.
#include <thread>
#include <vector>

namespace tessaro::bench {

class FloorServer {
 public:
  // Listens on an ephemeral port of 127.0.0.1 and answers until destroyed.
  explicit FloorServer(int threads);
  ~FloorServer();
  FloorServer(const FloorServer&) = delete;
  FloorServer& operator=(const FloorServer&) = delete;

  int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<std::thread> loops_;
};

}  // namespace tessaro::bench
