// Base64: decoding any text either fails with std::invalid_argument or gives bytes that
// survive a round trip; encoding any bytes decodes back to them.
#include "common/base64.h"

#include <stdexcept>

#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  const std::string_view bytes = fuzz::as_bytes(data, size);
  try {
    const std::string decoded = base64_decode(bytes);
    FUZZ_CHECK(base64_decode(base64_encode(decoded)) == decoded);
  } catch (const std::invalid_argument&) {
    // refused input is fine; any other failure is not
  }
  const std::string encoded = base64_encode(bytes);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  FUZZ_CHECK(base64_decode(encoded) == bytes);
  return 0;
}
