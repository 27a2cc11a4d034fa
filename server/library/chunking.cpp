#include "server/library/chunking.h"

#include <algorithm>
#include <stdexcept>

#include "common/unicode.h"
#include "common/utf8.h"

namespace tessaro::library {
namespace {

std::u32string_view trim32(std::u32string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_unicode_space(s[b])) ++b;
  while (e > b && is_unicode_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::vector<std::string> chunk_text(std::string_view text, std::size_t size, std::size_t overlap) {
  if (overlap >= size) throw std::invalid_argument("chunk_text: overlap must be smaller than size");
  std::vector<std::string> chunks;
  std::u32string all = to_u32(text);
  std::u32string_view t = trim32(all);
  const std::size_t n = t.size();
  std::size_t start = 0;
  while (start < n) {
    std::size_t end = std::min(start + size, n);
    std::u32string_view window = trim32(t.substr(start, end - start));
    if (!window.empty()) chunks.push_back(to_utf8(window));
    if (end == n) break;
    start = end - overlap;
  }
  return chunks;
}

}  // namespace tessaro::library
