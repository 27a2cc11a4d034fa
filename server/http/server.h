#pragma once
// The threaded HTTP/1.0 server on 127.0.0.1: the main thread accepts, each connection
// runs on a thread of its own (kept for later connections, see connection_threads.h)
// and carries exactly one request.
#include <filesystem>
#include <string>

#include "server/http/head_readers.h"
#include "server/http/request_head.h"
#include "server/http/route_table.h"

namespace tessaro::http {

struct ServerLimits {
  double head_timeout_seconds = 30;            // to receive the whole request head
  double body_idle_timeout_seconds = 60;       // silence allowed while a body arrives
  double send_timeout_seconds = 120;           // a send blocked this long counts as a gone peer
  std::size_t header_limit = 64 * 1024;        // answered 431 beyond this
  unsigned long long body_limit = 1ULL << 30;  // answered 413 beyond this
  std::vector<BodyAllowance> larger_bodies;    // routes held to a limit of their own instead
  double idle_thread_seconds = 60;             // a connection thread without a connection this long ends
};

class HttpServer {
 public:
  // Binds 127.0.0.1:port (0 lets the system choose). Every request but the page's own
  // files must show `access_token` (see access_gate.h); an empty one turns the check off.
  // Connections reading their head are registered in `readers`, which must outlive every
  // connection thread. Throws with a description on failure.
  HttpServer(int port, const RouteTable& table, std::filesystem::path static_dir, std::string access_token,
             HeadReaders& readers, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The bound port.
  int port() const { return port_; }
  // Accepts connections until the process ends. Out of descriptors, it closes the
  // connections that have waited longest without sending a whole request head, one at a
  // time, until it can accept again (see head_readers.h).
  [[noreturn]] void serve_forever();

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  const RouteTable& table_;
  std::filesystem::path static_dir_;
  std::string access_token_;
  HeadReaders& readers_;
  ServerLimits limits_;
};

}  // namespace tessaro::http
