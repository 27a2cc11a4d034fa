// The reading step of a bundle import: archive bytes to "meta.json" and chunk records.
// Unreadable input must fail with std::runtime_error, nothing else.
#include <stdexcept>

#include "common/utf8.h"
#include "server/library/bundle.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  try {
    library::BundleReader reader(fuzz::as_bytes(data, size));
    FUZZ_CHECK(is_valid_utf8(write_json(reader.meta())));
    while (std::optional<Json> chunk = reader.next_chunk()) FUZZ_CHECK(is_valid_utf8(write_json(*chunk)));
  } catch (const std::runtime_error&) {
    // not a readable bundle
  }
  return 0;
}
