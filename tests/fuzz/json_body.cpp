// The JSON body reader over any bytes (UTF-8, else GBK): a value that writes out and
// parses back as itself, or the error marker. Parsing with strings set aside gives what
// parsing whole does, value or failure, and both give what the callback reader does.
#include <limits>
#include <stdexcept>
#include <string>

#include "bench/reference/json_callback_reader.h"
#include "common/json_writer.h"
#include "common/utf8.h"
#include "server/http/handler.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/buffer_connection.h"

namespace {

using Reader = tessaro::Json (*)(std::string_view, std::size_t, std::size_t);

tessaro::Json ours(std::string_view text, std::size_t max_depth, std::size_t aside) {
  return tessaro::parse_json_setting_aside(text, max_depth, aside);
}

// What parsing gives: the value written out, or which failure and its message.
std::string outcome(std::string_view text, std::size_t aside, Reader read = ours) {
  using namespace tessaro;
  try {
    return "value " + write_json(read(text, kMaxInputDepth, aside));
  } catch (const JsonDepthError& e) {
    return std::string("depth ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("error ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  const std::string whole = outcome(fuzz::as_bytes(data, size), std::numeric_limits<std::size_t>::max());
  FUZZ_CHECK(outcome(fuzz::as_bytes(data, size), std::numeric_limits<std::size_t>::max(),
                     reference::callback_parse_json) == whole);
  for (std::size_t aside : {1, 4}) {
    FUZZ_CHECK(outcome(fuzz::as_bytes(data, size), aside) == whole);
    FUZZ_CHECK(outcome(fuzz::as_bytes(data, size), aside, reference::callback_parse_json) == whole);
  }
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
