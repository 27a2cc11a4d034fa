#include "server/http/request_head.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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

// What reading `bytes` in the pieces that end at `cuts` gives (read_in_pieces' text).
std::string read_cut(const std::string& bytes, std::vector<std::size_t> cuts) {
  RequestHeadReader reader(HeadLimits{8123, 1024, 100, {}});
  cuts.push_back(bytes.size());
  std::size_t fed = 0;
  for (std::size_t cut : cuts) {
    if (reader.state() != State::incomplete) break;
    reader.feed(std::string_view(bytes).substr(fed, cut - fed));
    fed = cut;
  }
  if (reader.state() == State::incomplete) return "incomplete";
  std::string out;
  if (reader.state() == State::refused) {
    out = std::to_string(reader.refusal().status) + " " + reader.refusal().message;
    if (!reader.refusal().head_read) return out;
  }
  RequestHead head = reader.take_head();
  out += "|" + head.method + " " + head.target;
  for (const auto& [k, v] : head.headers) out += "|" + k + "=" + v;
  return out + "|body=" + head.rest + bytes.substr(fed);
}

// Every place a head may be cut in two, and in three, gives the answer it gets whole:
// a malformed head is 400 wherever its end is, one without a blank line within the limit
// 431, and the limit holds the head as a whole.
TEST(RequestHeadReader, AnswerDoesNotDependOnWhereTheHeadIsCut) {
  const std::string host = "Host: 127.0.0.1:8123\r\n";
  struct Case {
    std::string bytes;
    std::string expect;
  } cases[] = {
      // Was 431 when the first piece ended inside the request line: the parser waited
      // for the blank line to look at it again, and that never came within the limit.
      {"GARBAGE\r\n" + std::string(2000, 'x'), "400 malformed request: bad method"},
      {"GET / HTTP/1.1\r\nBad Name: 1\r\n" + std::string(2000, 'x'), "400 malformed request: bad field"},
      {"GET / HTTP/1.1\r\n" + host + "X: a\x01b\r\n", "400 malformed request: bad value"},
      {"GET / HTTP/1.1\r\n" + host + "X: a\rb", "400 malformed request: bad line ending"},
      {"GET /\x7f HTTP/1.1\r\n", "400 malformed request: bad target"},
      // A version shorter than eight bytes takes bytes of the next line with it.
      {"GET / H23\r\n" + host + "\r\n", "400 malformed request: bad version"},
      // A fault at a line's first byte, seen once the next byte is there.
      {"GET / HTTP/1.1\r\n" + host + "\x88" "Content-Length: 0\r\n\r\n", "400 malformed request: bad field"},
      {"GET / HTTP/1.1\r\n Host: 127.0.0.1:8123\r\n\r\n", "400 malformed request: bad field"},
      {"GET / HTTP/2.0\r\n", "400 malformed request: bad version"},
      // Request line and fields each below the limit, together above it.
      {"GET /" + std::string(600, 'p') + " HTTP/1.1\r\n" + host + "X: " + std::string(600, 'v') + "\r\n\r\n",
       "431 request header too large"},
      {"GET / HTTP/1.1\r\nX: " + std::string(1100, 'v'), "431 request header too large"},
      // A blank line ending exactly at the limit is within it; a byte more is not.
      {"GET / HTTP/1.1\r\n" + host + "X: " + std::string(1024 - 45, 'v') + "\r\n\r\n",
       "|GET /|Host=127.0.0.1:8123|X=" + std::string(1024 - 45, 'v') + "|body="},
      {"GET / HTTP/1.1\r\n" + host + "X: " + std::string(1024 - 44, 'v') + "\r\n\r\n", "431 request header too large"},
      // Folded lines join into one value; one that folds to more than the parser keeps is 431.
      {"GET / HTTP/1.1\r\n" + host + "X: a\r\n  b\r\n\t\r\n c\r\n\r\nrest", "|GET /|Host=127.0.0.1:8123|X=a b c|body=rest"},
      {"GET / HTTP/1.1\r\n" + host + "X:\r\n " + std::string(200, 'v') + "\r\n\r\n",
       "|GET /|Host=127.0.0.1:8123|X=" + std::string(200, 'v') + "|body="},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "400 bad request: invalid Content-Length"},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabcdef", "|GET /|Host=127.0.0.1:8123|Content-Length=3|body=abcdef"},
      {"GET / HTTP/1.1\r\n" + host, "incomplete"},
  };
  for (const auto& c : cases) {
    const std::string whole = read_cut(c.bytes, {});
    EXPECT_EQ(whole, c.expect) << ::testing::PrintToString(c.bytes.substr(0, 60));
    for (std::size_t i = 1; i < c.bytes.size(); ++i) {
      ASSERT_EQ(read_cut(c.bytes, {i}), whole) << ::testing::PrintToString(c.bytes.substr(0, 60)) << " cut at " << i;
      const std::size_t j = i + (c.bytes.size() - i) / 2;
      if (j > i) {
        ASSERT_EQ(read_cut(c.bytes, {i, j}), whole)
            << ::testing::PrintToString(c.bytes.substr(0, 60)) << " cut at " << i << ", " << j;
      }
    }
  }
}

// A folded field's value is collected in a buffer of 4 KiB by the parser: a longer one is
// refused 431, whether the head comes whole or a byte at a time.
TEST(RequestHeadReader, FoldedValueOverTheParsersBufferIs431InAnyPieces) {
  for (const auto& [lines, expect] : {std::pair{50, State::done}, std::pair{60, State::refused}}) {
    std::string bytes = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nX: a\r\n";
    for (int i = 0; i < lines; ++i) bytes += " " + std::string(70, 'f') + "\r\n \r\n";
    bytes += "\r\n";
    const HeadLimits limits{8123, 16000, 100, {}};
    RequestHeadReader whole(limits), bytewise(limits);
    whole.feed(bytes);
    for (char c : bytes) bytewise.feed(std::string_view(&c, 1));
    EXPECT_EQ(whole.state(), expect) << lines;
    EXPECT_EQ(bytewise.state(), expect) << lines;
    if (expect == State::refused) {
      EXPECT_EQ(whole.refusal().code, ErrorCode::head_too_large);
      EXPECT_EQ(bytewise.refusal().code, ErrorCode::head_too_large);
    }
  }
}

}  // namespace
}  // namespace tessaro::http
