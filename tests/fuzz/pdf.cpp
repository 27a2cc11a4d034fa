// The PDF loader, as ingestion finds it in the loader table, over any bytes: pages in
// order with valid, collapsed text, or a failure with a message.
#include <stdexcept>

#include "common/utf8.h"
#include "server/library/loaders.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  static const library::Loader load = library::default_loaders().by_ext.at("pdf");
  try {
    // Without OCR: recognising a page takes seconds, far too long for a fuzz input.
    const std::vector<library::Piece> pieces = load(fuzz::as_bytes(data, size), library::LoadOptions{nullptr, nullptr});
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const library::Piece& p = pieces[i];
      FUZZ_CHECK(p.page == static_cast<int>(i) + 1);
      FUZZ_CHECK(is_valid_utf8(p.text) && is_valid_utf8(p.chapter));
      FUZZ_CHECK(p.text.find("  ") == std::string::npos);
    }
  } catch (const std::runtime_error&) {
    // not a readable PDF
  }
  return 0;
}
