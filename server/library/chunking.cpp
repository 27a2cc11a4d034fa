#include "server/library/chunking.h"

#include <stdexcept>

#include "common/unicode.h"
#include "common/utf8.h"

namespace tessaro::library {

// Works on byte positions that always sit on code-point boundaries, so a large text is
// never widened to 32-bit characters.
std::vector<std::string> chunk_text(std::string_view text, std::size_t size, std::size_t overlap) {
  if (overlap >= size) throw std::invalid_argument("chunk_text: overlap must be smaller than size");
  std::vector<std::string> chunks;
  const std::string_view t = trim(text);
  std::size_t start = 0;
  while (start < t.size()) {
    std::size_t end = cp_advance(t, start, size);
    std::string_view window = trim(t.substr(start, end - start));
    if (!window.empty()) chunks.emplace_back(window);
    if (end == t.size()) break;
    start = cp_retreat(t, end, overlap);
  }
  return chunks;
}

}  // namespace tessaro::library
