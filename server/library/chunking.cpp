#include "server/library/chunking.h"

#include <stdexcept>

#include "common/unicode.h"

namespace tessaro::library {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte position `n` code points after `pos` (or the end).
std::size_t advance(std::string_view s, std::size_t pos, std::size_t n) {
  while (n > 0 && pos < s.size()) {
    ++pos;
    while (pos < s.size() && is_continuation(s[pos])) ++pos;
    --n;
  }
  return pos;
}

// Byte position `n` code points before `pos`.
std::size_t retreat(std::string_view s, std::size_t pos, std::size_t n) {
  while (n > 0 && pos > 0) {
    --pos;
    while (pos > 0 && is_continuation(s[pos])) --pos;
    --n;
  }
  return pos;
}

}  // namespace

// Works on byte positions that always sit on code-point boundaries, so a large text is
// never widened to 32-bit characters.
std::vector<std::string> chunk_text(std::string_view text, std::size_t size, std::size_t overlap) {
  if (overlap >= size) throw std::invalid_argument("chunk_text: overlap must be smaller than size");
  std::vector<std::string> chunks;
  const std::string_view t = trim(text);
  std::size_t start = 0;
  while (start < t.size()) {
    std::size_t end = advance(t, start, size);
    std::string_view window = trim(t.substr(start, end - start));
    if (!window.empty()) chunks.emplace_back(window);
    if (end == t.size()) break;
    start = retreat(t, end, overlap);
  }
  return chunks;
}

}  // namespace tessaro::library
