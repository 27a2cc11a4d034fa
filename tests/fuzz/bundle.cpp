// The reading step of a bundle import: archive bytes to "meta.json", chunk lines and an
// original, within limits small enough for the fuzzer's memory. Unreadable input must fail with
// BundleError, nothing else; every line handed out is valid UTF-8 within its limit.
#include "common/utf8.h"
#include "server/library/bundle_reader.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  const library::BundleLimits limits{
      .meta_bytes = 1 << 20, .line_bytes = 64 << 10, .chunks_bytes = 4 << 20, .book_bytes = 1 << 20};
  try {
    library::BundleReader reader(std::string(fuzz::as_bytes(data, size)), limits);
    FUZZ_CHECK(is_valid_utf8(write_json(reader.meta())));
    reader.for_each_line([&](std::string_view line) {
      FUZZ_CHECK(line.size() <= limits.line_bytes);
      FUZZ_CHECK(is_valid_utf8(line));
      try {
        (void)parse_json(line, kMaxInputDepth);
      } catch (const std::exception&) {
        // a line that is not JSON, or nested too deep
      }
    });
    if (auto book = reader.book(library::book_entry("a", "txt"))) FUZZ_CHECK(book->size() <= limits.book_bytes);
  } catch (const library::BundleError&) {
    // not a readable bundle
  }
  return 0;
}
