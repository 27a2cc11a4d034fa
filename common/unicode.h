#pragma once
// Unicode character properties (ICU underneath).
#include <string>
#include <string_view>

namespace tessaro {

// White space in the sense of Python's str.isspace (includes U+00A0, U+3000, U+2028, ...
// and the ASCII separators 0x1C-0x1F).
bool is_unicode_space(char32_t cp);
// A decimal digit of any script (general category Nd), full-width digits included.
bool is_unicode_decimal(char32_t cp);
// Its value, or -1.
int unicode_decimal_value(char32_t cp);

// `s` (valid UTF-8) without leading and trailing Unicode white space.
std::string_view trim(std::string_view s);

// Full Unicode lower-casing (U+0130 gives "i" + U+0307, U+212A gives "k").
std::string to_lower(std::string_view s);

}  // namespace tessaro
