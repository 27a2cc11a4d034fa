// Tidying OCR's text, over any bytes: valid UTF-8 with single spaces only between words,
// nothing but white space and closing quotation marks that close nothing taken out, and
// tidying again changes nothing.
#include <string>

#include "common/utf8.h"
#include "server/library/ocr_text.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace tessaro;

// The code points of `text` that are not white space (as the tidying counts it), without
// the closing quotation marks that no opening one before them is left for.
std::u32string kept(std::string_view text) {
  std::u32string out;
  int open = 0;
  for (char32_t c : to_u32(utf8_replace_invalid(text))) {
    if (c == U'\u201C') ++open;
    if (c == U'\u201D') {
      if (open == 0) continue;
      --open;
    }
    std::string one;
    append_utf8(one, c);
    if (library::non_space_count(one) == 1) out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = fuzz::as_bytes(data, size);
  const std::string tidy = library::tidy_ocr_text(raw);
  FUZZ_CHECK(is_valid_utf8(tidy));
  FUZZ_CHECK(!tidy.starts_with(' ') && !tidy.ends_with(' '));
  FUZZ_CHECK(tidy.find("  ") == std::string::npos);
  FUZZ_CHECK(library::tidy_ocr_text(tidy) == tidy);

  // Every white-space run became one space or nothing.
  std::u32string letters;
  for (char32_t c : to_u32(tidy)) {
    if (c == U' ') continue;
    std::string one;
    append_utf8(one, c);
    FUZZ_CHECK(library::non_space_count(one) == 1);
    letters += c;
  }
  FUZZ_CHECK(letters == kept(raw));

  // The script of a page is that of its text, tidied or not.
  library::ScriptCount before, after;
  before.add(raw);
  after.add(tidy);
  FUZZ_CHECK(before.han == after.han && before.latin == after.latin);
  return 0;
}
