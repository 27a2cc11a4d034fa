#pragma once
// One HTTP request on its connection, and the ways an endpoint answers it.
// A Handler is used by the connection's own thread only.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error_codes.h"
#include "common/json_writer.h"

namespace tessaro::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";
inline constexpr std::string_view kErrorHeader = "X-Tessaro-Error";
inline constexpr std::string_view kUpstreamStatusHeader = "X-Tessaro-Upstream-Status";

// The headers an error answer adds after the usual ones: X-Tessaro-Error, then
// X-Tessaro-Upstream-Status when `upstream_status` > 0.
void add_error_headers(Headers& headers, ErrorCode code, int upstream_status = 0);

// The status line's reason text for the statuses the server answers ("Unknown" for others).
std::string_view reason_phrase(int code);

// What reading a JSON body gives: the value, or the error marker ("bad request: ...").
struct BodyJson {
  Json value;
  std::optional<std::string> error;
  bool is_error() const { return error.has_value(); }
};

// Transport beneath a Handler; the server gives a socket, tests give a buffer.
class Connection {
 public:
  virtual ~Connection() = default;
  // Reads up to `max` more body bytes; "" when the peer sends nothing more.
  virtual std::string read_some(std::size_t max) = 0;
  // Writes all bytes; false when the peer has gone.
  virtual bool write(std::string_view bytes) = 0;
  // True when the peer has closed its side or the socket failed (checked without blocking).
  // Other threads may ask too, while nothing is read or written.
  virtual bool peer_gone() = 0;
  // Native socket (for TCP_NODELAY and polling), -1 when none.
  virtual int native_fd() { return -1; }
};

class Handler {
 public:
  Handler(Connection& conn, std::string method, std::string target,
          std::vector<std::pair<std::string, std::string>> request_headers, int port);

  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  // The target without its query string, not percent-decoded.
  const std::string& path() const { return path_; }
  // Request header by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
  // Every request header in the order received, names as sent.
  const Headers& headers() const { return headers_; }
  // The Content-Length header as a base-10 integer, 0 when missing or empty; throws when
  // it is not an integer.
  long long content_length() const;
  int port() const { return port_; }
  // "http://127.0.0.1:PORT", the value of Access-Control-Allow-Origin.
  std::string origin() const;

  // The body as JSON (empty body gives {}); UTF-8, else GBK. Nesting deeper than
  // kMaxInputDepth is the error marker too.
  BodyJson _read_json();
  // Like _read_json, but answers the error marker by throwing HttpError(ErrorCode::bad_request, marker).
  Json read_json_or_400();
  // Raw body bytes (read once).
  std::string read_body();
  // The body as it arrives, handed to `piece` a piece of at most 64 KiB at a time, so
  // that a large one is never held whole (read once, like read_body). What `piece`
  // throws passes through, the rest of the body unread.
  void read_body(const std::function<void(std::string_view)>& piece);
  std::map<std::string, std::string> _qs() const;
  // One query parameter, as _qs() reads it; nothing when absent or blank.
  std::optional<std::string> query(const std::string& name) const;

  // Status line, Server, Date, Content-Type, Content-Length, Access-Control-Allow-Origin, body.
  void _send(int code, std::string_view body, std::string_view ctype = kJsonType);
  void _send_json(int code, const Json& obj);
  // An error answer: `code`'s status and _send_json's headers, then X-Tessaro-Error with
  // the code's name and, when the model service answered with a status of its own
  // (upstream_status > 0), X-Tessaro-Upstream-Status.
  void send_error(ErrorCode code, const Json& body, int upstream_status = 0);
  // Status line, Server, Date, then exactly `headers` in order, then the body as given.
  void send_raw(int code, const Headers& headers, std::string_view body);

  // Begins a response without Content-Length (it ends when the connection closes):
  // status line, Server, Date, then `headers`. Gives false when the peer has gone.
  bool begin_stream(int code, const Headers& headers);
  // Writes more of a begun response; false once the peer has gone.
  bool write(std::string_view bytes);
  bool started() const { return started_; }
  Connection& connection() { return conn_; }

 private:
  std::string head(int code, const Headers& headers) const;
  Connection& conn_;
  std::string method_, target_, path_;
  std::vector<std::pair<std::string, std::string>> headers_;
  int port_;
  bool started_ = false;
  bool body_read_ = false;
};

}  // namespace tessaro::http
