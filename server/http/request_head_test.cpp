#include "server/http/request_head.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaro::http {
namespace {

using State = RequestHeadReader::State;

// What reading `bytes` in pieces of `piece` bytes gives, as one comparable text; the
// body is what the head leaves over plus the pieces not fed (the endpoint reads those).
std::string read_in_pieces(const std::string& bytes, std::size_t piece) {
  RequestHeadReader reader(HeadLimits{8123, 1024, 100, {{"POST", "/big", 1000}}});
  std::size_t fed = 0;
  while (fed < bytes.size() && reader.state() == State::incomplete) {
    reader.feed(std::string_view(bytes).substr(fed, piece));
    fed += std::min(piece, bytes.size() - fed);
  }
  if (reader.state() == State::incomplete) return "incomplete";
  std::string out;
  if (reader.state() == State::refused) {
    out = std::to_string(reader.refusal().status) + " " + std::string(error_name(reader.refusal().code)) + " " +
          reader.refusal().message;
    if (!reader.refusal().head_read) return out;
  }
  RequestHead head = reader.take_head();
  out += "|" + head.method + " " + head.target;
  for (const auto& [k, v] : head.headers) out += "|" + k + "=" + v;
  return out + "|body=" + head.rest + bytes.substr(fed);
}

// A head arrives in pieces of any size; neither the result nor the body bytes kept for
// the endpoint may depend on where the pieces end.
TEST(RequestHeadReader, PiecesGiveWhatOneReadGives) {
  const std::string host = "Host: 127.0.0.1:8123\r\n";
  struct Case {
    std::string bytes;
    std::string expect;
  } cases[] = {
      {"POST /api/x?q=1 HTTP/1.1\r\n" + host + "Content-Length: 8\r\n\r\n{\"a\": 1}",
       "|POST /api/x?q=1|Host=127.0.0.1:8123|Content-Length=8|body={\"a\": 1}"},
      {"GET / HTTP/1.1\r\n" + host, "incomplete"},
      {"GARBAGE\r\n\r\n", "400 bad_request malformed request: bad method"},
      {"GET / HTTP/1.1\r\nX-Pad: " + std::string(2000, 'a') + "\r\n\r\n", "431 head_too_large request header too large"},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: x\r\n\r\n", "400 bad_request bad request: invalid Content-Length"},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 101\r\n\r\n", "413 body_too_large request body too large"},
      // Only the route given a larger limit has it, whatever its query.
      {"POST /big?x=1 HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\n",
       "|POST /big?x=1|Host=127.0.0.1:8123|Content-Length=1000|body="},
      {"POST /big HTTP/1.1\r\n" + host + "Content-Length: 1001\r\n\r\n", "413 body_too_large request body too large"},
      {"GET /big HTTP/1.1\r\n" + host + "Content-Length: 101\r\n\r\n", "413 body_too_large request body too large"},
      {"POST /big/x HTTP/1.1\r\n" + host + "Content-Length: 101\r\n\r\n", "413 body_too_large request body too large"},
      {"GET / HTTP/1.1\r\n" + host + "host: evil:8123\r\n\r\nrest",
       "400 bad_request duplicate Host or Origin header|GET /|Host=127.0.0.1:8123|host=evil:8123|body=rest"},
      {"GET / HTTP/1.1\r\nHost: evil:8123\r\n\r\n", "403 foreign_origin forbidden|GET /|Host=evil:8123|body="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_in_pieces(c.bytes, c.bytes.size()), c.expect) << c.bytes.substr(0, 60);
    for (std::size_t piece : {1, 7})
      EXPECT_EQ(read_in_pieces(c.bytes, piece), c.expect) << c.bytes.substr(0, 60) << " in pieces of " << piece;
  }
}

}  // namespace
}  // namespace tessaro::http
