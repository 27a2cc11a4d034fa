/*
 * Classifies characters, trims white space and lower-cases text. Trimming uses the local space
 * table and returns a view into its input; lower-casing handles pure ASCII by itself and sends the
 * rest through UTF-16 and ICU.
 */
#include "common/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <stdexcept>

#include "common/utf8.h"

namespace tessaro {

bool is_unicode_space(char32_t c) {
  // The white-space set of Python's str.isspace (bidi classes WS, B, S and category Zs).
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+2000 to U+200A are the spaces of various widths; the zero-width space U+200B falls just
      // outside.
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_unicode_decimal(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

int unicode_decimal_value(char32_t c) {
  return is_unicode_decimal(c) ? u_charDigitValue(static_cast<UChar32>(c)) : -1;
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const Utf8Step st = utf8_step<Utf8Rule::lead_byte>(s, b);
    if (!is_unicode_space(st.cp)) break;
    b += st.length;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Walks back over continuation bytes to the start of the last character, never past `b`, so
    // that it can be decoded whole.
    std::size_t start = e - 1;
    while (start > b && is_continuation(s[start])) --start;
    if (!is_unicode_space(utf8_step<Utf8Rule::lead_byte>(s, start).cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Empty text also ends here, so ICU never sees a zero length.
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  UErrorCode err = U_ZERO_ERROR;
  int32_t n16 = 0;
  // Only measures: with no buffer ICU sets `n16` and reports an overflow, which is why `err` is
  // reset before the real conversion.
  u_strFromUTF8(nullptr, 0, &n16, s.data(), static_cast<int32_t>(s.size()), &err);
  std::u16string src(static_cast<std::size_t>(n16), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(src.data(), n16, nullptr, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) throw std::runtime_error("lower-casing failed");
  // Lower-casing can lengthen text: U+0130 becomes two units.
  std::u16string dst(src.size() * 3 + 4, u'\0');
  err = U_ZERO_ERROR;
  int32_t n = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(), n16, "", &err);
  if (U_FAILURE(err)) throw std::runtime_error("lower-casing failed");
  // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for two units.
  std::string out(static_cast<std::size_t>(n) * 3 + 4, '\0');
  int32_t n8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n8, dst.data(), n, &err);
  if (U_FAILURE(err)) throw std::runtime_error("lower-casing failed");
  out.resize(static_cast<std::size_t>(n8));
  return out;
}

}  // namespace tessaro
