// The JSON body reader over any bytes (UTF-8, else GBK): a value that writes out and
// parses back as itself, or the error marker.
#include "common/json_writer.h"
#include "common/utf8.h"
#include "server/http/handler.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/buffer_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  http::BufferConnection conn{std::string(fuzz::as_bytes(data, size))};
  http::Handler h(conn, "POST", "/api/courses", {{"Content-Length", std::to_string(size)}}, 8123);
  const http::BodyJson body = h._read_json();
  if (body.is_error()) {
    FUZZ_CHECK(body.error->starts_with("bad request: "));
    return 0;
  }
  const std::string written = write_json(body.value);
  FUZZ_CHECK(is_valid_utf8(written));
  FUZZ_CHECK(parse_json(written) == body.value);
  return 0;
}
