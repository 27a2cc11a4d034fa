/*
 * Serves one prebuilt HTTP reply over loopback connections. The constructor binds and listens,
 * then starts loops that share the listening descriptor; each loop accepts a connection, passes it
 * to answer() and closes it before accepting the next. The destructor ends the loops by shutting
 * that descriptor down.
 */
#include "bench/http/floor_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/app_info.h"
#include "common/json_writer.h"

namespace tessaro::bench {
namespace {

// Header for header what the server answers to GET /api/version, so both put the same
// bytes on the wire.
std::string fixed_answer(int port) {
  const std::string body = write_json(
      Json{{"name", APP_NAME}, {"version", APP_VERSION}, {"copyright", APP_COPYRIGHT}, {"author", APP_AUTHOR}});
  return "HTTP/1.0 200 OK\r\nServer: Floor/1\r\nDate: Thu, 01 Jan 2026 00:00:00 GMT\r\n"
         "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nAccess-Control-Allow-Origin: http://127.0.0.1:" +
         std::to_string(port) + "\r\n\r\n" + body;
}

// Searches the whole collected head after each read, since the blank line that ends it may be
// split between two reads. A peer that closes early, or a read error, gets no reply.
void answer(int fd, std::string_view reply) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

}  // namespace

FloorServer::FloorServer(int threads) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so bind lets the kernel pick one and getsockname reads it back.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 128) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error(std::string("floor server: ") + std::strerror(errno));
  port_ = ntohs(addr.sin_port);
  for (int i = 0; i < threads; ++i) loops_.emplace_back([this, reply = fixed_answer(port_)] {
    while (true) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // These two errors don't mean the listening socket has ended, so the loop goes on.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down by the destructor
      }
      answer(fd, reply);
      ::close(fd);
    }
  });
}

FloorServer::~FloorServer() {
  ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept with an error
  // Joining before the close keeps the descriptor number from being reused while a loop may still
  // accept on it.
  for (auto& t : loops_) t.join();
  ::close(listen_fd_);
}

}  // namespace tessaro::bench
