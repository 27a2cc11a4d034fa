/*
 * Validates, repairs, converts and measures UTF-8, and brings GBK, UTF-16 and percent-encoded
 * input into it. Decoding rests on utf8_step and for_each_step, encoding on append_utf8. The cp_
 * functions decode nothing: they find characters by skipping continuation bytes, so their offsets
 * are in bytes and their counts in code points.
 */
#include "common/utf8.h"

#include <unicode/ucnv.h>

#include <memory>
#include <stdexcept>

namespace tessaro {
namespace {

// -1 marks a character that is no hex digit; percent_decode tests for it before using the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // ASCII bytes are complete characters, so they skip the full decoding step.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step st = utf8_step<Utf8Rule::strict>(s, i);
    if (!st.well_formed) return false;
    i += st.length;
  }
  return true;
}

std::string utf8_replace_invalid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_step<Utf8Rule::replacing>(s, [&](std::size_t i, const Utf8Step& st) {
    if (st.well_formed) {
      out.append(s.substr(i, st.length));
    } else {
      // U+FFFD in UTF-8, once for each malformed step, however many bytes that step covers.
      out += "\xEF\xBF\xBD";
    }
  });
  return out;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for_each_step<Utf8Rule::replacing>(s, [&](std::size_t, const Utf8Step& st) { out.push_back(st.cp); });
  return out;
}

// The thresholds are the first code points needing two, three and four bytes. U+4E2D takes the
// third branch: 0xE0 | 4, 0x80 | 0x38, 0x80 | 0x2D, that is E4 B8 AD.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::size_t cp_length(std::string_view s) {
  std::size_t n = 0;
  // Each character has one byte that is not a continuation, so counting those counts characters.
  for (char c : s) n += !is_continuation(c);
  return n;
}

std::size_t cp_offset(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!is_continuation(s[i])) {
      // Tested before counting, so `i` is where character `n` (from 0) begins: in "中a", n = 1
      // gives 3. With too few characters the result is the size, which lets cp_prefix return the
      // whole text.
      if (count == n) return i;
      ++count;
    }
  }
  return s.size();
}

std::string_view cp_prefix(std::string_view s, std::size_t n) { return s.substr(0, cp_offset(s, n)); }

// Expects `pos` at the start of a character. From 0 in "中a" one step gives 3; steps beyond the end
// stop at the size.
std::size_t cp_advance(std::string_view s, std::size_t pos, std::size_t n) {
  for (; n > 0 && pos < s.size(); --n) {
    ++pos;
    while (pos < s.size() && is_continuation(s[pos])) ++pos;
  }
  return pos;
}

// The mirror of cp_advance: from 3 in "中a" one step gives 0, and it stops at the start of the
// text.
std::size_t cp_retreat(std::string_view s, std::size_t pos, std::size_t n) {
  for (; n > 0 && pos > 0; --n) {
    --pos;
    while (pos > 0 && is_continuation(s[pos])) --pos;
  }
  return pos;
}

void append_utf16(std::string& out, std::u16string_view u16) {
  for (std::size_t i = 0; i < u16.size(); ++i) {
    char32_t c = u16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u16.size() && u16[i + 1] >= 0xDC00 && u16[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The second
      // unit is then skipped.
      c = 0x10000 + ((c - 0xD800) << 10) + (u16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form.
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
}

namespace {
void convert_gbk(UConverter* cnv, std::string_view bytes, std::string& out) {
  if (bytes.empty()) return;
  UErrorCode err = U_ZERO_ERROR;
  // Room for one unit per byte, plus the terminator ICU adds when it fits.
  std::u16string u16(bytes.size() + 1, u'\0');
  int32_t len = ucnv_toUChars(cnv, u16.data(), static_cast<int32_t>(u16.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &err);
  if (U_FAILURE(err)) throw std::runtime_error("GBK decoding failed");
  append_utf16(out, std::u16string_view(u16.data(), static_cast<std::size_t>(len)));
}
}  // namespace

std::string decode_utf8_or_gbk(std::string_view bytes) {
  // UTF-8 is tried first, so bytes valid in both encodings are read as UTF-8.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open("GBK", &err), ucnv_close);
  if (U_FAILURE(err)) throw std::runtime_error("GBK converter unavailable");
  // Undecodable sequences become U+FFFD.
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
  // ICU's table maps the single bytes 0x80 and 0xFF (euro sign, private use); GBK proper
  // leaves them undefined, so they are replaced like any other undecodable byte.
  std::string out;
  // A two-byte GBK character usually becomes three bytes of UTF-8.
  out.reserve(bytes.size() * 3 / 2);
  // `seg` is the start of the bytes not yet converted. For D6 D0 80 41 the pair is converted when
  // 80 is met, U+FFFD follows, `seg` moves to 3, and the last call converts "A".
  std::size_t seg = 0, i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < bytes.size()) {
      // Steps over lead and trail byte together, so a trail byte of 0x80 is not taken for a single
      // undefined one.
      i += 2;
    } else if (c == 0x80 || c == 0xFF) {
      convert_gbk(cnv.get(), bytes.substr(seg, i - seg), out);
      out += "\xEF\xBF\xBD";
      seg = ++i;
    } else {
      ++i;
    }
  }
  convert_gbk(cnv.get(), bytes.substr(seg), out);
  return out;
}

std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus_is_space) {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, "A". An incomplete or non-hex escape is copied as it stands,
      // and decoded output is not read again: "%2541" gives "%41".
      bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Repaired only at the end, because one escape may hold just part of a character, as in
  // "%E4%B8%AD".
  return utf8_replace_invalid(bytes);
}

}  // namespace tessaro
