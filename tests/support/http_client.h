#pragma once
// A tiny blocking HTTP client for black-box tests: one request per connection, the
// reply read until the server closes.
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json_writer.h"

namespace tessaro::testing {

struct HttpReply {
  int status = 0;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;  // in order received
  std::string body;
  std::string raw;  // the whole reply as received
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
  Json json() const;  // body parsed as JSON
};

// A blocking TCP connection to 127.0.0.1:port; throws when it cannot be made.
int tcp_connect(int port);
// Reads from `fd` onto `got` until `needle` is in it; false when the peer closed first.
bool recv_until(int fd, std::string& got, const std::string& needle);

// A connection the test holds open: it sends what it is told and reads on demand, so a
// test can keep a request half sent, an answer half read, or a connection idle.
class OpenConnection {
 public:
  explicit OpenConnection(int port) : fd_(tcp_connect(port)) {}
  ~OpenConnection() { close(); }
  OpenConnection(OpenConnection&& o) noexcept : fd_(o.fd_), got_(std::move(o.got_)) { o.fd_ = -1; }
  OpenConnection& operator=(OpenConnection&&) = delete;

  void send(const std::string& bytes);
  // Closes the sending side only (the server reads the end of the request) and keeps
  // reading.
  void finish_sending();
  // Reads until `needle` has arrived; false when the server closed first.
  bool read_until(const std::string& needle);
  // Reads until the server closes; gives all that arrived on this connection.
  const std::string& read_to_close();
  // True when the server has closed or reset the connection and nothing is left unread
  // before that; never blocks.
  bool closed_by_server();
  void close();

 private:
  int fd_;
  std::string got_;
};

// Sends `raw_request` exactly as given to 127.0.0.1:port and reads the whole reply.
HttpReply http_raw(int port, const std::string& raw_request, double timeout_seconds = 180);
// Sends `first`, waits until `resume` is ready, sends `rest`, then reads the whole reply:
// a request that is still arriving while something else happens.
HttpReply http_raw_in_parts(int port, const std::string& first, std::future<void> resume, const std::string& rest,
                            double timeout_seconds = 180);
// "X-Tessaro-Token: <kTestToken>\r\n", for requests a test writes by hand.
std::string token_line();
// The text of a well-formed HTTP/1.1 request with Host 127.0.0.1:port, the test token
// (token_line) and Content-Length.
std::string request_text(int port, const std::string& method, const std::string& target,
                         const std::string& body = "",
                         const std::vector<std::pair<std::string, std::string>>& headers = {});
// Sends that request and reads the whole reply.
HttpReply http_request(int port, const std::string& method, const std::string& target,
                       const std::string& body = "",
                       const std::vector<std::pair<std::string, std::string>>& headers = {});
inline HttpReply http_get(int port, const std::string& target) { return http_request(port, "GET", target); }
inline HttpReply http_post_json(int port, const std::string& target, const Json& body) {
  return http_request(port, "POST", target, body.dump(), {{"Content-Type", "application/json"}});
}

}  // namespace tessaro::testing
