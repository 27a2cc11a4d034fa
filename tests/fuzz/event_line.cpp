// One line of the model service's event stream, in any encoding.
#include "common/utf8.h"
#include "server/gateway/sse.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  using Kind = gateway::StreamLine::Kind;
  const gateway::StreamLine line = gateway::read_stream_line(fuzz::as_bytes(data, size));
  if (line.kind == Kind::piece) {
    // A piece is relayed as it is: never empty, never half a character.
    FUZZ_CHECK(!line.text.empty());
    FUZZ_CHECK(is_valid_utf8(line.text));
  }
  if (line.kind == Kind::broken) FUZZ_CHECK(!line.text.empty());
  return 0;
}
