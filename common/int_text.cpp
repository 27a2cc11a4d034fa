#include "common/int_text.h"

#include <cctype>
#include <stdexcept>
#include <string>

namespace tessaro {

long long parse_int(std::string_view text) {
  std::string_view s = text;
  auto bad = [&]() -> long long {
    throw std::invalid_argument("invalid literal for int() with base 10: '" + std::string(text) + "'");
  };
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '_' || s.back() == '_') return bad();
  long long v = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (s[i + 1] == '_') return bad();
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) return bad();
    if (v > 100000000000000000LL) throw std::invalid_argument("integer too large: '" + std::string(text) + "'");
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

}  // namespace tessaro
