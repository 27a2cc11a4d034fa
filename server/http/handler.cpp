/*
 * Gives endpoints access to one parsed request and writes their answer to its connection. The body
 * is pulled from the connection only when asked for, and once only; the JSON readers build on
 * read_body. Complete answers end in send_raw, which sends head and body together, while
 * begin_stream sends the head alone and write adds to it. Both set started_ before writing, so an
 * answer counts as begun even if the write fails.
 */
#include "server/http/handler.h"

#include <strings.h>

#include <cctype>
#include <ctime>
#include <stdexcept>

#include "common/errors.h"
#include "common/int_text.h"
#include "common/split.h"
#include "common/utf8.h"

namespace tessaro::http {

// A status newly used by an endpoint needs a case here, or its status line reads "Unknown". The
// views point to literals and stay valid.
std::string_view reason_phrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

namespace {

std::string http_date() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills a local tm; gmtime would share one static buffer between the connection
  // threads.
  gmtime_r(&t, &tm);
  char buf[64];
  // %a and %b follow the process locale, so the names are the English ones HTTP requires as long
  // as the C locale is in force.
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

}  // namespace

Handler::Handler(Connection& conn, std::string method, std::string target,
                 std::vector<std::pair<std::string, std::string>> request_headers, int port)
    : conn_(conn), method_(std::move(method)), target_(std::move(target)), headers_(std::move(request_headers)),
      port_(port) {
  // Taken from target_, as the parameter has been moved from. "/index.html?x=1" gives
  // "/index.html"; without '?' find gives npos and the whole target is kept.
  path_ = target_.substr(0, target_.find('?'));
}

// Of several headers with the same name the first one received is given, as a copy.
std::optional<std::string> Handler::header(std::string_view name) const {
  for (const auto& [k, v] : headers_)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) return v;
  return std::nullopt;
}

long long Handler::content_length() const {
  auto cl = header("Content-Length");
  return cl && !cl->empty() ? parse_int(*cl) : 0;
}

std::string Handler::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Handler::read_body() {
  std::string body;
  read_body([&](std::string_view piece) { body += piece; });
  return body;
}

void Handler::read_body(const std::function<void(std::string_view)>& piece) {
  if (body_read_) return;
  // Set before the length is parsed: if content_length throws, a later call still returns at once
  // without reading. A second read_body() therefore gives "".
  body_read_ = true;
  const long long length = content_length();
  long long got = 0;
  while (got < length) {
    // Never asks for more than the body has left. For a length of 100000 the first read asks for
    // 65536 bytes and, if it gets them all, the next for 34464.
    std::size_t want = static_cast<std::size_t>(std::min<long long>(65536, length - got));
    std::string bytes = conn_.read_some(want);
    if (bytes.empty()) break;  // a short body is used as far as it came
    got += static_cast<long long>(bytes.size());
    piece(bytes);
  }
}

// Does not throw for a bad body: a std::exception from reading, decoding or parsing, a malformed
// Content-Length included, becomes the error text.
BodyJson Handler::_read_json() {
  BodyJson out;
  try {
    std::string raw = read_body();
    // Also the case when the body was read earlier, so a second call gives {} and not the first
    // value again.
    if (raw.empty()) {
      out.value = Json::object();
      return out;
    }
    // Valid UTF-8, the usual case, is parsed where it lies: no second copy of a large body.
    if (!is_valid_utf8(raw)) raw = decode_utf8_or_gbk(raw);
    out.value = parse_json(raw, kMaxInputDepth);
  } catch (const std::exception& e) {
    out.error = std::string("bad request: ") + e.what();
  }
  return out;
}

Json Handler::read_json_or_400() {
  BodyJson b = _read_json();
  if (b.is_error()) throw HttpError(ErrorCode::bad_request, *b.error);
  // The move is needed: a member of a local object is not moved by a plain return, and a large
  // value would be copied.
  return std::move(b.value);
}

std::optional<std::string> Handler::query(const std::string& name) const {
  // Parses the whole query string on each call; the map is a local one, so the value can be moved
  // out of it.
  auto qs = _qs();
  auto it = qs.find(name);
  if (it == qs.end()) return std::nullopt;
  return std::move(it->second);
}

std::map<std::string, std::string> Handler::_qs() const {
  std::map<std::string, std::string> out;
  auto q = target_.find('?');
  if (q == std::string::npos) return out;
  for (std::string_view part : split(std::string_view(target_).substr(q + 1), '&', Empties::keep)) {
    auto eq = part.find('=');
    // Splitting comes before decoding, so an encoded "%26" or "%3D" stays part of its name or
    // value. Parts without '=' or with nothing after it are skipped.
    if (eq != std::string_view::npos && eq + 1 < part.size()) {
      std::string name = percent_decode(part.substr(0, eq), true);
      std::string value = percent_decode(part.substr(eq + 1), true);
      // Blank values are dropped before emplace, so they do not take the name: "a=1&a=2" gives 1,
      // but "a=&a=2" gives 2.
      if (!value.empty()) out.emplace(std::move(name), std::move(value));  // first wins
    }
  }
  return out;
}

// Ends with the blank line that closes the headers, so whatever is written next is body.
std::string Handler::head(int code, const Headers& headers) const {
  std::string h = "HTTP/1.0 " + std::to_string(code) + " ";
  h += reason_phrase(code);
  h += "\r\n";
  h += "Server: Tessaro/0.1.0\r\n";
  h += "Date: " + http_date() + "\r\n";
  for (const auto& [k, v] : headers) h += k + ": " + v + "\r\n";
  h += "\r\n";
  return h;
}

void Handler::send_raw(int code, const Headers& headers, std::string_view body) {
  started_ = true;
  std::string out = head(code, headers);
  out.append(body);
  // The result of the write is dropped: a caller does not learn here that the peer has gone,
  // unlike with begin_stream and write.
  conn_.write(out);
}

void Handler::_send(int code, std::string_view body, std::string_view ctype) {
  send_raw(code,
           {{"Content-Type", std::string(ctype)},
            {"Content-Length", std::to_string(body.size())},
            {"Access-Control-Allow-Origin", origin()}},
           body);
}

void Handler::_send_json(int code, const Json& obj) { _send(code, write_json(obj)); }

void add_error_headers(Headers& headers, ErrorCode code, int upstream_status) {
  headers.emplace_back(kErrorHeader, error_name(code));
  if (upstream_status > 0) headers.emplace_back(kUpstreamStatusHeader, std::to_string(upstream_status));
}

// Builds the usual headers itself instead of calling _send, because the error headers must be in
// the list before send_raw writes the head.
void Handler::send_error(ErrorCode code, const Json& body, int upstream_status) {
  const std::string text = write_json(body);
  Headers headers{{"Content-Type", std::string(kJsonType)},
                  {"Content-Length", std::to_string(text.size())},
                  {"Access-Control-Allow-Origin", origin()}};
  add_error_headers(headers, code, upstream_status);
  send_raw(error_status(code), headers, text);
}

bool Handler::begin_stream(int code, const Headers& headers) {
  started_ = true;
  return conn_.write(head(code, headers));
}

bool Handler::write(std::string_view bytes) { return conn_.write(bytes); }

}  // namespace tessaro::http
