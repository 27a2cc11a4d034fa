// The request head reader over any bytes, and what the server does with a head it
// accepts: the router over a small table, static paths, and the body read by an endpoint.
#include <strings.h>
#include <unistd.h>

#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "server/http/request_head.h"
#include "server/http/router.h"
#include "server/http/static_files.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/buffer_connection.h"

namespace {

using namespace tessaro;
using namespace tessaro::http;
using State = RequestHeadReader::State;

constexpr int kPort = 8123;
// Small limits, so that the 431 and 413 refusals are within the fuzzer's reach.
constexpr HeadLimits kLimits{kPort, 4096, 1u << 20, {}};

std::filesystem::path static_dir;

void echo_body(Handler& h, const PathIds& ids) {
  h._send_json(200, Json{{"ids", ids}, {"query", h._qs()}, {"body", h.read_json_or_400()}});
}

// One row of each kind a pattern can have.
const RouteTable& table() {
  static const RouteTable rows = {
      {"POST", "/api/chat/...", echo_body},
      {"GET", "/api/version", api_version},
      {"GET", "/api/courses/{cid}", echo_body},
      {"POST", "/api/courses/{cid}/config", echo_body},
      {"DELETE", "/api/model-configs/{id}/...", echo_body},
      {"DELETE", "/api/courses/{cid}/resources/{rid}", echo_body},
      {"GET", "/api/stats", static_cast<void (*)(Handler&)>(nullptr)},
  };
  return rows;
}

// What a reader gives, as one comparable text: its state, the refusal and the head with
// the bytes after it (those left in the reader and those never fed to it).
std::string outcome(RequestHeadReader& r, std::string_view unfed) {
  if (r.state() == State::incomplete) return "incomplete";
  std::string out;
  if (r.state() == State::refused) {
    const HeadRefusal& f = r.refusal();
    out = std::to_string(f.status) + " " + std::string(error_name(f.code)) + " " + f.message;
    if (!f.head_read) return out;
  }
  RequestHead head = r.take_head();
  out += "|" + head.method + " " + head.target;
  for (const auto& [k, v] : head.headers) out += "|" + k + ": " + v;
  return out + "|" + head.rest + std::string(unfed);
}

// The reader's outcome with the bytes fed in the pieces that end at `cuts` (in order).
std::string fed_in_pieces(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  RequestHeadReader r(kLimits);
  std::size_t fed = 0;
  for (std::size_t cut : cuts) {
    if (r.state() != State::incomplete || cut <= fed) continue;
    r.feed(bytes.substr(fed, cut - fed));
    fed = cut;
  }
  if (r.state() == State::incomplete && fed < bytes.size()) {
    r.feed(bytes.substr(fed));
    fed = bytes.size();
  }
  return outcome(r, bytes.substr(fed));
}

// The head's verdict by its definition: Beast's parser given, at once, the bytes within
// the limit; no blank line among them is 431 (the head as a whole is held to the limit).
// "done", "need more", or the parser's error.
std::string by_definition(std::string_view bytes) {
  namespace bhttp = boost::beast::http;
  bhttp::request_parser<bhttp::buffer_body> p;
  p.header_limit(std::numeric_limits<std::uint32_t>::max());
  p.body_limit(std::numeric_limits<std::uint64_t>::max());
  p.eager(false);
  boost::system::error_code ec;
  const std::string_view within = bytes.substr(0, kLimits.header_limit);
  p.put(boost::asio::buffer(within.data(), within.size()), ec);
  if (p.is_header_done()) return "done";
  if (ec == bhttp::error::need_more) return bytes.size() >= kLimits.header_limit ? "too large" : "need more";
  return ec.message();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = (std::filesystem::temp_directory_path() / "tessaro-fuzz-static-XXXXXX").string();
  if (!::mkdtemp(dir.data())) std::abort();
  static_dir = dir;
  std::filesystem::create_directories(static_dir / "js");
  std::ofstream(static_dir / "index.html") << "<!doctype html><title>t</title>";
  std::ofstream(static_dir / "js" / "app.js") << "export {};";
  std::atexit([] { std::filesystem::remove_all(static_dir); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_bytes(data, size);

  // Where the reads from the socket end must not change what the reader gives: cut in
  // two at every place (at about a hundred places in a long head), in three, and a
  // byte at a time.
  RequestHeadReader whole(kLimits);
  whole.feed(bytes);
  const State state = whole.state();
  const bool refused = state == State::refused;
  const HeadRefusal refusal = refused ? whole.refusal() : HeadRefusal{};
  const std::string expect = outcome(whole, "");
  const std::size_t step = std::max<std::size_t>(1, size / 128);
  for (std::size_t cut = 1; cut < size; cut += step) {
    FUZZ_CHECK(fed_in_pieces(bytes, {cut}) == expect);
    FUZZ_CHECK(fed_in_pieces(bytes, {cut, cut + (size - cut) / 2}) == expect);
  }
  std::vector<std::size_t> bytewise(size);
  for (std::size_t i = 0; i < size; ++i) bytewise[i] = i + 1;
  FUZZ_CHECK(fed_in_pieces(bytes, bytewise) == expect);

  // And what it gives is the head's verdict by definition.
  const std::string verdict = by_definition(bytes);
  if (state == State::incomplete) {
    FUZZ_CHECK(verdict == "need more");
    return 0;
  }
  if (!refused || refusal.head_read || refusal.code == ErrorCode::body_too_large) {
    FUZZ_CHECK(verdict == "done");
  } else if (refusal.code == ErrorCode::head_too_large) {
    FUZZ_CHECK(verdict == "too large" || verdict == "header limit exceeded");
  } else {
    FUZZ_CHECK(refusal.message.ends_with(verdict == "bad Content-Length" ? "invalid Content-Length" : verdict));
  }

  if (refused) return 0;
  RequestHeadReader again(kLimits);
  again.feed(bytes);
  RequestHead head = again.take_head();
  // An accepted head names the server exactly once.
  int hosts = 0;
  for (const auto& [name, value] : head.headers) hosts += strcasecmp(name.c_str(), "Host") == 0;
  FUZZ_CHECK(hosts == 1);

  BufferConnection conn(std::move(head.rest));
  Handler h(conn, std::move(head.method), std::move(head.target), std::move(head.headers), kPort);

  if (h.path().starts_with("/static/")) {
    auto file = resolve_static(static_dir, std::string_view(h.path()).substr(8));
    FUZZ_CHECK(!file || file->string().starts_with(static_dir.string() + "/"));
  }
  dispatch(h, table(), static_dir);
  FUZZ_CHECK(conn.written.starts_with("HTTP/1.0 "));
  return 0;
}
