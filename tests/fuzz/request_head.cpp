// The request head reader over any bytes, and what the server does with a head it
// accepts: the router over a small table, static paths, and the body read by an endpoint.
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

bool same_head(const RequestHead& a, const RequestHead& b) {
  return a.method == b.method && a.target == b.target && a.headers == b.headers;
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

  // Where the reads from the socket end must not change what the reader gives.
  RequestHeadReader whole(kLimits), halves(kLimits);
  whole.feed(bytes);
  const std::size_t cut = size / 2;
  halves.feed(bytes.substr(0, cut));
  std::size_t fed = cut;
  if (halves.state() == State::incomplete) {
    halves.feed(bytes.substr(cut));
    fed = size;
  }
  // Once it has waited for more, the parser looks at the fields only when the blank line
  // that ends the head has come; before that a malformed head is just unfinished. So
  // one side may still wait where the other refuses bare; it never accepts.
  if (whole.state() == State::incomplete || halves.state() == State::incomplete) {
    for (const RequestHeadReader* r : {&whole, &halves})
      FUZZ_CHECK(r->state() == State::incomplete || !r->refusal().head_read);
    return 0;
  }
  FUZZ_CHECK(whole.state() == halves.state());
  const bool refused = whole.state() == State::refused;
  if (refused) {
    FUZZ_CHECK(whole.refusal().status == halves.refusal().status);
    FUZZ_CHECK(whole.refusal().message == halves.refusal().message);
    FUZZ_CHECK(whole.refusal().head_read == halves.refusal().head_read);
    if (!whole.refusal().head_read) return 0;
  }
  RequestHead head = whole.take_head();
  const RequestHead other = halves.take_head();
  FUZZ_CHECK(same_head(head, other));
  FUZZ_CHECK(head.rest == other.rest + std::string(bytes.substr(fed)));

  if (refused) return 0;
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
