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

}  // namespace

// buffer_body: only the head is parsed here; the endpoint reads the body itself.
struct RequestHeadReader::Parser {
  bhttp::request_parser<bhttp::buffer_body> parser;
};

RequestHeadReader::RequestHeadReader(HeadLimits limits) : parser_(std::make_unique<Parser>()), limits_(limits) {
  auto& p = parser_->parser;
  p.header_limit(static_cast<std::uint32_t>(limits.header_limit));
  p.body_limit(std::numeric_limits<std::uint64_t>::max());  // checked once the head is read
  p.eager(false);
}

RequestHeadReader::~RequestHeadReader() = default;

RequestHeadReader::State RequestHeadReader::feed(std::string_view bytes) {
  if (state_ != State::incomplete) return state_;
  buf_.append(bytes);
  auto& p = parser_->parser;
  boost::system::error_code ec;
  while (consumed_ < buf_.size()) {
    std::size_t used = p.put(boost::asio::buffer(buf_.data() + consumed_, buf_.size() - consumed_), ec);
    consumed_ += used;
    if (p.is_header_done()) return finish_head();  // body bytes stay for the endpoint
    if (ec == bhttp::error::need_more) break;
    if (ec == bhttp::error::header_limit) return refuse(ErrorCode::head_too_large, "request header too large", false);
    if (ec == bhttp::error::bad_content_length) return refuse(ErrorCode::bad_request, "bad request: invalid Content-Length", false);
    if (ec) return refuse(ErrorCode::bad_request, "malformed request: " + ec.message(), false);
    if (used == 0) break;
  }
  return state_;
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
