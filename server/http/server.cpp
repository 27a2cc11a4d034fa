#include "server/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "common/fd_io.h"
#include "server/http/access_gate.h"
#include "server/http/connection_threads.h"
#include "server/http/head_readers.h"
#include "server/http/request_head.h"
#include "server/http/router.h"

namespace tessaro::http {
namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The body of a request as the handler reads it. While it waits for body bytes the
// connection is registered with the readers (head_readers.h), so that it can be shed, and
// a body that falls below kMinBodyRate on average after kBodyGrace ends as if the peer had
// stopped sending: a trickle of bytes cannot hold a thread and a descriptor for long.
class SocketConnection : public Connection {
 public:
  SocketConnection(HeadReaders& readers, int fd, std::string pending, double idle_timeout)
      : readers_(readers),
        fd_(fd),
        pending_(std::move(pending)),
        idle_ms_(static_cast<int>(idle_timeout * 1000)),
        body_since_(Clock::now()) {}

  // The body's declared length: once that much has come, the connection is no longer a
  // body reader. -1 when unknown.
  void expect(long long declared) { declared_ = declared; }

  std::string read_some(std::size_t max) override {
    if (!pending_.empty()) {
      std::string out = pending_.substr(0, max);
      pending_.erase(0, out.size());
      received_ += out.size();
      return out;
    }
    if (shed_ || !register_body()) return {};
    const Clock::time_point due =
        body_since_ + kBodyGrace +
        std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(received_) / kMinBodyRate));
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, std::min(idle_ms_, ms_left(due))) <= 0) return {};
    std::string buf(max, '\0');
    ssize_t n = ::recv(fd_, buf.data(), max, 0);
    if (n <= 0) return {};
    buf.resize(static_cast<std::size_t>(n));
    received_ += buf.size();
    readers_.body_received(fd_, received_);
    if (declared_ >= 0 && received_ >= static_cast<unsigned long long>(declared_) && registered_) {
      registered_ = false;
      shed_ = !readers_.leave(fd_);
    }
    return buf;
  }

  // True when the peer has sent nothing that is still unread: `declared` body bytes were
  // read, none came after them, and none wait in the socket.
  bool all_read(long long declared) {
    if (declared < 0 || received_ < static_cast<unsigned long long>(declared) || !pending_.empty()) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  bool write(std::string_view bytes) override {
    if (broken_) return false;
    broken_ = !send_all(fd_, bytes);
    return !broken_;
  }

  bool peer_gone() override {
    if (broken_) return true;
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) return true;
    if (p.revents & POLLIN) {
      char c;
      ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      return n == 0;
    }
    return false;
  }

  int native_fd() override { return fd_; }

 private:
  // Registers the connection as a body reader the first time it waits for the body.
  bool register_body() {
    if (registered_) return true;
    if (declared_ >= 0 && received_ >= static_cast<unsigned long long>(declared_)) return true;
    registered_ = readers_.enter_body(fd_, body_since_);
    shed_ = !registered_;
    if (registered_) readers_.body_received(fd_, received_);
    return registered_;
  }

  HeadReaders& readers_;
  int fd_;
  std::string pending_;
  int idle_ms_;
  Clock::time_point body_since_;  // when the head was complete: the body began
  long long declared_ = -1;
  bool registered_ = false;  // a body reader in `readers_`
  bool shed_ = false;        // shed while a body reader: nothing more is read
  bool broken_ = false;
  unsigned long long received_ = 0;  // body bytes handed out by read_some
};

// Refusals made before there is a Handler (the head is not usable yet): no Server, Date
// or cross-origin header, since nothing about the request can be trusted.
void send_error(int fd, ErrorCode code, const std::string& message) {
  const std::string body = write_json(Json{{"error", message}});
  const int status = error_status(code);
  Headers headers{{"Content-Type", std::string(kJsonType)}, {"Content-Length", std::to_string(body.size())}};
  add_error_headers(headers, code);
  std::string out = "HTTP/1.0 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n" + body;
  ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

// Closes after the answer without resetting the connection: unread request bytes
// would otherwise make the peer's stack discard the answer.
void graceful_close(HeadReaders& readers, int fd) {
  ::shutdown(fd, SHUT_WR);
  auto deadline = Clock::now() + std::chrono::seconds(2);
  char buf[65536];
  std::size_t drained = 0;
  while (drained < (64u << 20)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms_left(deadline)) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  readers.close(fd);
}

// Closes after an answer: at once when the whole request was read, which is the usual
// case and frees the thread a round trip sooner than waiting for the peer to close;
// gracefully otherwise.
void close_after_answer(HeadReaders& readers, int fd, const Handler& h, SocketConnection& conn) {
  long long declared = -1;
  try {
    declared = h.content_length();
  } catch (const std::exception&) {
    // not an integer: nobody knows where the request ends
  }
  if (!conn.all_read(declared)) return graceful_close(readers, fd);
  readers.close(fd);
}

void serve_connection(HeadReaders& readers, int fd, int port, const RouteTable& table,
                      const std::filesystem::path& static_dir, const std::string& token, const ServerLimits& limits) {
  RequestHeadReader reader(HeadLimits{port, limits.header_limit, limits.body_limit, limits.larger_bodies});
  auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(limits.head_timeout_seconds * 1000));
  char chunk[16384];
  readers.enter(fd);
  while (reader.state() == RequestHeadReader::State::incomplete) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms_left(deadline)) <= 0) {
      send_error(fd, ErrorCode::head_timeout, "request head not received in time");
      return graceful_close(readers, fd);
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return readers.close(fd);
    reader.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
  if (!readers.leave(fd)) return readers.close(fd);  // shed as the head completed
  const bool refused = reader.state() == RequestHeadReader::State::refused;
  if (refused && !reader.refusal().head_read) {
    send_error(fd, reader.refusal().code, reader.refusal().message);
    return graceful_close(readers, fd);
  }
  RequestHead head = reader.take_head();
  SocketConnection conn(readers, fd, std::move(head.rest), limits.body_idle_timeout_seconds);
  Handler h(conn, std::move(head.method), std::move(head.target), std::move(head.headers), port);
  try {
    conn.expect(h.content_length());
  } catch (const std::exception&) {
    // not an integer: the body's end is unknown, and the handler refuses it
  }
  if (refused) {
    h.send_error(reader.refusal().code, Json{{"error", reader.refusal().message}});
    return graceful_close(readers, fd);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A client that stays connected but stops reading must not hold its thread forever.
  timeval send_timeout{static_cast<time_t>(limits.send_timeout_seconds), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
  // Before any endpoint runs, and so before anything reads the body.
  if (admit(h, token)) dispatch(h, table, static_dir);
  close_after_answer(readers, fd, h, conn);
}

}  // namespace

HttpServer::HttpServer(int port, const RouteTable& table, std::filesystem::path static_dir, std::string access_token,
                       HeadReaders& readers, ServerLimits limits)
    : table_(table),
      static_dir_(std::move(static_dir)),
      access_token_(std::move(access_token)),
      readers_(readers),
      limits_(limits) {
  if (port < 0 || port > 65535) throw std::runtime_error("port must be 0-65535, got " + std::to_string(port));
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A burst beyond the backlog would wait a SYN retransmission, a second, for each one dropped.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, SOMAXCONN) != 0) {
    std::string msg = std::string("cannot listen on 127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error(msg);
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

HttpServer::~HttpServer() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void HttpServer::serve_forever() {
  auto serve = [this](int fd) {
    try {
      serve_connection(readers_, fd, port_, table_, static_dir_, access_token_, limits_);
    } catch (...) {
      readers_.close(fd);
    }
  };
  // Out of descriptors: drop the connection that has waited longest without sending its
  // request, so the one waiting to be accepted is answered now rather than when some head
  // timeout frees a descriptor.
  auto make_room = [this] {
    if (readers_.shed_oldest())
      readers_.wait_shed_closed(std::chrono::milliseconds(50));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  const auto idle_time = std::chrono::milliseconds(static_cast<long>(limits_.idle_thread_seconds * 1000));
  // Never destroyed: connection threads may outlive this call when the process ends.
  auto* threads = new ConnectionThreads(listen_fd_, serve, make_room, idle_time);
  while (true) threads->run();  // returns only once the listening socket is shut down, which nothing does
}

}  // namespace tessaro::http
