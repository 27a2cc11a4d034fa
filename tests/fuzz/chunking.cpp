// Chunking of any text. The first two bytes choose the window size (1-64 code points,
// 0 for the default) and the overlap, so that small windows meet every boundary.
#include "common/unicode.h"
#include "common/utf8.h"
#include "server/library/chunking.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  if (size < 2) return 0;
  std::size_t window = data[0] % 65, overlap = 0;
  if (window == 0) {
    window = library::CHUNK_SIZE;
    overlap = library::CHUNK_OVERLAP;
  } else {
    overlap = data[1] % window;
  }
  const std::string text = utf8_replace_invalid(fuzz::as_bytes(data + 2, size - 2));
  const std::string_view body = trim(text);
  const std::vector<std::string> chunks = library::chunk_text(text, window, overlap);

  FUZZ_CHECK(chunks.empty() == body.empty());
  const std::size_t length = cp_length(body), step = window - overlap;
  const std::size_t most = length <= window ? 1 : 1 + (length - window + step - 1) / step;
  FUZZ_CHECK(chunks.size() <= most);
  std::size_t at = 0;  // chunks are pieces of the text, in order (two may start at one place)
  for (const std::string& c : chunks) {
    FUZZ_CHECK(!c.empty() && trim(c) == c);
    FUZZ_CHECK(is_valid_utf8(c));
    FUZZ_CHECK(cp_length(c) <= window);
    at = body.find(c, at);
    FUZZ_CHECK(at != std::string_view::npos);
  }
  // The first window starts at the text's start, the last ends at its end.
  if (!chunks.empty()) {
    FUZZ_CHECK(body.starts_with(chunks.front()));
    FUZZ_CHECK(body.ends_with(chunks.back()));
  }
  return 0;
}
