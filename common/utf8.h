#pragma once
// UTF-8 helpers. Lengths, budgets and cuts in this program count code points.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaro {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing every ill-formed sequence with U+FFFD
// (maximal-subpart rule, as Python's errors="replace").
std::string utf8_replace_invalid(std::string_view bytes);

// Decodes valid UTF-8 into code points. REQUIRES: is_valid_utf8(s), else ill-formed
// bytes come out as U+FFFD.
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t cp);

// Number of code points in valid UTF-8.
std::size_t cp_length(std::string_view s);
// The first `n` code points of `s` (all of it when shorter).
std::string_view cp_prefix(std::string_view s, std::size_t n);
// Byte offset of code point `n` (s.size() when beyond the end).
std::size_t cp_offset(std::string_view s, std::size_t n);

// UTF-8 when valid; otherwise GBK with U+FFFD for undecodable sequences.
std::string decode_utf8_or_gbk(std::string_view bytes);

// Percent-decoding of a URL component as UTF-8 with replacement; '+' becomes a
// blank when `plus_is_space`.
std::string percent_decode(std::string_view s, bool plus_is_space);

}  // namespace tessaro
