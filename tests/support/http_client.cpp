/*
 * Builds requests as text, sends them over loopback TCP and turns the bytes that come back into an
 * HttpReply. http_request goes through request_text and http_raw to read_reply, which takes the
 * server's close as the end of the reply and so relies on the Connection: close that request_text
 * adds. OpenConnection shares tcp_connect and recv_until, but collects its bytes in got_ and
 * leaves them unparsed.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "common/fd_io.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {

// When a header was sent more than once, the first one received is given.
std::optional<std::string> HttpReply::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return std::nullopt;
}

Json HttpReply::json() const { return Json::parse(body); }

int tcp_connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  return fd;
}

void OpenConnection::send(const std::string& bytes) {
  if (!send_all(fd_, bytes)) throw std::runtime_error("send failed");
}

void OpenConnection::finish_sending() { ::shutdown(fd_, SHUT_WR); }

// Searches what `got` already holds before it reads, so a needle that came in with earlier bytes
// is found without blocking. Bytes that arrive behind the needle stay in `got` as well. A recv
// error gives false, like a close.
bool recv_until(int fd, std::string& got, const std::string& needle) {
  char buf[4096];
  while (got.find(needle) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

bool OpenConnection::read_until(const std::string& needle) { return recv_until(fd_, got_, needle); }

const std::string& OpenConnection::read_to_close() {
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) got_.append(buf, static_cast<std::size_t>(n));
  return got_;
}

bool OpenConnection::closed_by_server() {
  char c;
  // MSG_PEEK leaves the byte for the next read; MSG_DONTWAIT makes an idle open connection fail
  // with EAGAIN, which counts as open.
  ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void OpenConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // Lets the destructor run after an explicit close without closing a descriptor number that may
  // be in use again.
  fd_ = -1;
}

namespace {

// Reads until the server closes (or the time is up), closes `fd` and parses the reply.
HttpReply read_reply(int fd, double timeout_seconds) {
  HttpReply r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  char buf[65536];
  while (true) {
    // Worked out anew before each read, so the limit covers the whole reply and not each piece of
    // it. What has arrived by then is still parsed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    r.raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto head_end = r.raw.find("\r\n\r\n");
  // Without a blank line head_end is npos, so everything received counts as head and the body
  // stays empty.
  std::string head = r.raw.substr(0, head_end);
  r.body = head_end == std::string::npos ? "" : r.raw.substr(head_end + 4);
  std::size_t pos = head.find("\r\n");
  r.status_line = head.substr(0, pos);
  // In "HTTP/1.1 200 OK" the code takes up positions 9 to 11, hence at least 12 characters. A
  // shorter line, as after an empty reply, leaves the status 0.
  if (r.status_line.size() >= 12) r.status = std::stoi(r.status_line.substr(9, 3));
  // `pos` stands on the CRLF before the next header line: with "HTTP/1.1 200 OK" it starts at 15
  // and the first header at 17. The last line has no CRLF after it, so `next` is npos and ends the
  // loop.
  while (pos != std::string::npos && pos < head.size()) {
    std::size_t next = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), v);
    }
    pos = next;
  }
  return r;
}

}  // namespace

HttpReply http_raw(int port, const std::string& raw_request, double timeout_seconds) {
  const int fd = tcp_connect(port);
  send_all(fd, raw_request);  // a failure is no error: the server may answer and close before reading everything
  return read_reply(fd, timeout_seconds);
}

HttpReply http_raw_in_parts(int port, const std::string& first, std::future<void> resume, const std::string& rest,
                            double timeout_seconds) {
  const int fd = tcp_connect(port);
  send_all(fd, first);
  // wait() and not get(): an exception stored in the future is not rethrown here, and `rest` is
  // sent all the same.
  resume.wait();
  send_all(fd, rest);
  return read_reply(fd, timeout_seconds);
}

std::string token_line() { return std::string("X-Tessaro-Token: ") + kTestToken + "\r\n"; }

std::string request_text(int port, const std::string& method, const std::string& target, const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string req =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + token_line();
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // A POST with an empty body still states Content-Length: 0, while a GET without a body states no
  // length.
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return req + "Connection: close\r\n\r\n" + body;
}

HttpReply http_request(int port, const std::string& method, const std::string& target, const std::string& body,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
  return http_raw(port, request_text(port, method, target, body, headers));
}

}  // namespace tessaro::testing
