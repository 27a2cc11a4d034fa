#include "server/http/request_head.h"

#include <boost/beast/http.hpp>
#include <cstdint>
#include <limits>
#include <optional>

namespace tessaro::http {
namespace {

namespace bhttp = boost::beast::http;

bool host_allowed(std::optional<std::string_view> host, int port) {
  if (!host) return false;
  std::string p = ":" + std::to_string(port);
  return *host == "127.0.0.1" + p || *host == "localhost" + p;
}

bool origin_allowed(std::optional<std::string_view> origin, int port) {
  if (!origin) return true;
  std::string p = ":" + std::to_string(port);
  return *origin == "http://127.0.0.1" + p || *origin == "http://localhost" + p;
}

// Stands before a field line tried on its own: the parser reads fields only after a
// request line, and a line being received cannot depend on the lines before it.
constexpr std::string_view kProbeLine = "GET / HTTP/1.1\r\n";

// Boost.Beast joins a folded field's lines in a buffer of this many bytes and refuses a
// longer value; the reader tries the field in time with a margin below it.
constexpr std::size_t kFoldBytes = 4096;
constexpr std::size_t kFoldMargin = 64;

// The classes of byte the parser takes without a verdict in the middle of a token.
bool token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return c != 0 && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
bool target_char(unsigned char c) { return c > 0x20 && c != 0x7f; }
bool value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

// The parser under the reader's own limit: the head as a whole is held to
// header_limit, not each of its parts.
void set_up(bhttp::request_parser<bhttp::buffer_body>& p) {
  p.header_limit(std::numeric_limits<std::uint32_t>::max());
  p.body_limit(std::numeric_limits<std::uint64_t>::max());  // checked once the head is read
  p.eager(false);
}

struct Failure {
  ErrorCode code;
  std::string message;
};
Failure failure_of(const boost::system::error_code& ec) {
  if (ec == bhttp::error::header_limit) return {ErrorCode::head_too_large, "request header too large"};
  if (ec == bhttp::error::bad_content_length) return {ErrorCode::bad_request, "bad request: invalid Content-Length"};
  return {ErrorCode::bad_request, "malformed request: " + ec.message()};
}

}  // namespace

// buffer_body: only the head is parsed here; the endpoint reads the body itself.
struct RequestHeadReader::Parser {
  bhttp::request_parser<bhttp::buffer_body> parser;
};

RequestHeadReader::RequestHeadReader(HeadLimits limits) : parser_(std::make_unique<Parser>()), limits_(limits) {
  set_up(parser_->parser);
}

RequestHeadReader::~RequestHeadReader() = default;

// Beast's parser, fed a head in pieces, waits for the blank line before it looks at a
// line it has begun, so where the pieces end would change the answer. So it is handed
// whole lines only, each once (settle), and the line still arriving is tried on a parser
// of its own (try_tail) when one of its bytes could be its fault. Both are linear in the
// bytes: a line is tried again only on such a byte, and a line has few of them.
RequestHeadReader::State RequestHeadReader::feed(std::string_view bytes) {
  if (state_ != State::incomplete) return state_;
  buf_.append(bytes);
  const std::size_t end = std::min(buf_.size(), limits_.header_limit);
  const bool decisive = scan(end);
  if (settle() != State::incomplete) return state_;
  if (decisive && try_tail(end) != State::incomplete) return state_;
  if (buf_.size() >= limits_.header_limit)
    return refuse(ErrorCode::head_too_large, "request header too large", false);
  return state_;
}

// Follows the bytes from scanned_ to `end`, moving settled_ to the end of each line that
// is complete. True when a byte came on which the parser could find a fault.
bool RequestHeadReader::scan(std::size_t end) {
  bool decisive = false;
  for (; scanned_ < end && lex_ != Lex::ended; ++scanned_) {
    const auto c = static_cast<unsigned char>(buf_[scanned_]);
    switch (lex_) {
      case Lex::method:
      case Lex::target:
        if (c == ' ' && token_ > 0) {
          lex_ = lex_ == Lex::method ? Lex::target : Lex::version;
          token_ = 0;
        } else if (lex_ == Lex::method ? token_char(c) : target_char(c)) {
          ++token_;
        } else {
          decisive = true;
        }
        break;
      case Lex::version:  // "HTTP/1.1": the parser takes eight bytes whatever they are
        decisive = true;
        if (c == '\r' && token_ == 8) {
          lex_ = Lex::start_cr;
        } else {
          ++token_;
        }
        break;
      case Lex::start_cr:
        decisive = true;
        if (c == '\n') {
          settled_ = scanned_ + 1;
          lex_ = Lex::line_start;
        }
        break;
      case Lex::line_start:
        decisive = line_start(c, scanned_) || decisive;
        break;
      case Lex::name:
        if (c == ':') {
          lex_ = Lex::value;
        } else if (!token_char(c)) {
          decisive = true;
        }
        break;
      case Lex::value:
        if (c == '\r') {
          lex_ = Lex::cr;
        } else if (!value_char(c)) {
          decisive = true;
        } else if (c == ' ' || c == '\t') {
          line_blanks_ += line_value_ > 0 ? 1 : 0;
        } else {
          line_value_ += line_blanks_ + 1;
          line_blanks_ = 0;
        }
        break;
      case Lex::cr:
        if (c == '\n') {
          lex_ = Lex::line_start;
        } else {
          decisive = true;
        }
        break;
      case Lex::faulty:
        decisive = true;
        break;
      case Lex::blank_cr:
        if (c == '\n') {
          settled_ = scanned_ + 1;
          lex_ = Lex::ended;
        } else {
          decisive = true;
        }
        break;
      case Lex::ended:
        break;
    }
  }
  return decisive;
}

// The first byte of a line after the request line, at `at`. True when the parser could
// find a fault on it.
bool RequestHeadReader::line_start(unsigned char c, std::size_t at) {
  const bool fold = c == ' ' || c == '\t';
  // A fault at a line's first byte is seen once the byte after it is there (the parser
  // looks for the blank line first).
  if (fold && !in_field_) {  // blanks before a field's name
    lex_ = Lex::faulty;
    return true;
  }
  // The parser collects a folded line's value once the line after it has begun.
  bool collects_too_much = false;
  if (in_field_ && line_value_ > 0 && (folding_ || fold)) {
    fold_ += (folding_ ? 1 : 0) + line_value_;
    folding_ = true;
    collects_too_much = fold_ + kFoldMargin > kFoldBytes;
  }
  line_value_ = line_blanks_ = 0;
  if (fold) {
    lex_ = Lex::value;
    return collects_too_much;
  }
  // Any other byte ends the field before it: the line before is whole.
  settled_ = at + 1;
  in_field_ = false;
  fold_ = 0;
  folding_ = false;
  if (c == '\r') {
    lex_ = Lex::blank_cr;
    return false;
  }
  in_field_ = true;
  lex_ = token_char(c) ? Lex::name : Lex::faulty;
  return lex_ == Lex::faulty;
}

// Hands the parser the lines completed since the last call.
RequestHeadReader::State RequestHeadReader::settle() {
  auto& p = parser_->parser;
  boost::system::error_code ec;
  while (consumed_ < settled_) {
    const std::size_t used = p.put(boost::asio::buffer(buf_.data() + consumed_, settled_ - consumed_), ec);
    consumed_ += used;
    if (p.is_header_done()) return finish_head();  // body bytes stay for the endpoint
    if (ec == bhttp::error::need_more) break;
    if (ec) {
      const Failure f = failure_of(ec);
      return refuse(f.code, f.message, false);
    }
    if (used == 0) break;
  }
  return state_;
}

// Tries the line being received, up to `end`, on a parser of its own.
RequestHeadReader::State RequestHeadReader::try_tail(std::size_t end) {
  bhttp::request_parser<bhttp::buffer_body> trial;
  set_up(trial);
  const bool in_fields = consumed_ > 0;  // the request line is taken
  std::string bytes = in_fields ? std::string(kProbeLine) : std::string();
  bytes.append(buf_, consumed_, end - consumed_);
  boost::system::error_code ec;
  trial.put(boost::asio::buffer(bytes), ec);
  if (!ec || ec == bhttp::error::need_more) return state_;
  const Failure f = failure_of(ec);
  return refuse(f.code, f.message, false);
}

RequestHeadReader::State RequestHeadReader::finish_head() {
  auto& p = parser_->parser;
  const auto& req = p.get();
  const auto method = req.method_string();
  const auto target = req.target();
  if (auto len = p.content_length();
      len && *len > body_limit(std::string_view(method.data(), method.size()), std::string_view(target.data(), target.size())))
    return refuse(ErrorCode::body_too_large, "request body too large", false);
  head_.method = std::string(req.method_string());
  head_.target = std::string(req.target());
  head_.rest = buf_.substr(consumed_);
  std::optional<std::string_view> host, origin;  // the first of each; they point into the parser
  int hosts = 0, origins = 0;
  for (const auto& f : req) {
    const std::string_view value(f.value().data(), f.value().size());
    head_.headers.emplace_back(std::string(f.name_string()), std::string(value));
    if (f.name() == bhttp::field::host && hosts++ == 0) host = value;
    if (f.name() == bhttp::field::origin && origins++ == 0) origin = value;
  }
  // Checking only the first of two would let the second decide what a later reader sees.
  if (hosts > 1 || origins > 1) return refuse(ErrorCode::bad_request, "duplicate Host or Origin header", true);
  // Only the server's own pages may call it: a foreign Host is DNS rebinding, a foreign
  // Origin a cross-site request.
  if (!host_allowed(host, limits_.port) || !origin_allowed(origin, limits_.port)) return refuse(ErrorCode::foreign_origin, "forbidden", true);
  return state_ = State::done;
}

unsigned long long RequestHeadReader::body_limit(std::string_view method, std::string_view target) const {
  const std::string_view path = target.substr(0, target.find('?'));
  for (const BodyAllowance& a : limits_.larger_bodies)
    if (method == a.method && path == a.path) return a.limit;
  return limits_.body_limit;
}

RequestHeadReader::State RequestHeadReader::refuse(ErrorCode code, std::string message, bool head_read) {
  refusal_ = HeadRefusal{code, error_status(code), std::move(message), head_read};
  return state_ = State::refused;
}

RequestHead RequestHeadReader::take_head() { return std::move(head_); }

}  // namespace tessaro::http
