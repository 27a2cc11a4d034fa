#include "common/utf8.h"

#include <unicode/ucnv.h>

#include <memory>
#include <stdexcept>

namespace tessaro {
namespace {

// Length of the well-formed sequence starting at s[i], or 0 when ill-formed. On
// failure `bad` is the length of the maximal subpart to replace by one U+FFFD.
std::size_t seq_len(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char x = b(k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
    bad = k + 1;
  }
  return n;
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = seq_len(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {
// Walks `s` sequence by sequence: `on_valid(offset, length)` for each well-formed one,
// `on_invalid()` once per maximal ill-formed subpart.
template <class Valid, class Invalid>
void walk(std::string_view s, Valid on_valid, Invalid on_invalid) {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    std::size_t n = seq_len(s, i, bad);
    if (n == 0) {
      on_invalid();
      i += bad;
    } else {
      on_valid(i, n);
      i += n;
    }
  }
}
}  // namespace

std::string utf8_replace_invalid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  walk(s, [&](std::size_t i, std::size_t n) { out.append(s.substr(i, n)); }, [&] { out += "\xEF\xBF\xBD"; });
  return out;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  walk(s, [&](std::size_t i, std::size_t n) { out.push_back(decode_at(s, i, n)); }, [&] { out.push_back(0xFFFD); });
  return out;
}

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
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::size_t cp_offset(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return i;
      ++count;
    }
  }
  return s.size();
}

std::string_view cp_prefix(std::string_view s, std::size_t n) { return s.substr(0, cp_offset(s, n)); }

namespace {
void append_u16(std::string& out, std::u16string_view u16) {
  for (std::size_t i = 0; i < u16.size(); ++i) {
    char32_t c = u16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u16.size() && u16[i + 1] >= 0xDC00 && u16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
}

void convert_gbk(UConverter* cnv, std::string_view bytes, std::string& out) {
  if (bytes.empty()) return;
  UErrorCode err = U_ZERO_ERROR;
  std::u16string u16(bytes.size() + 1, u'\0');
  int32_t len = ucnv_toUChars(cnv, u16.data(), static_cast<int32_t>(u16.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &err);
  if (U_FAILURE(err)) throw std::runtime_error("GBK decoding failed");
  append_u16(out, std::u16string_view(u16.data(), static_cast<std::size_t>(len)));
}
}  // namespace

std::string decode_utf8_or_gbk(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> cnv(ucnv_open("GBK", &err), ucnv_close);
  if (U_FAILURE(err)) throw std::runtime_error("GBK converter unavailable");
  // Undecodable sequences become U+FFFD.
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
  // ICU's table maps the single bytes 0x80 and 0xFF (euro sign, private use); GBK proper
  // leaves them undefined, so they are replaced like any other undecodable byte.
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  std::size_t seg = 0, i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < bytes.size()) {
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
      bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return utf8_replace_invalid(bytes);
}

}  // namespace tessaro
