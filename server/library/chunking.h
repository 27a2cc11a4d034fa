#pragma once
// Cutting a text into overlapping retrieval chunks. Lengths count code points.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::library {

inline constexpr std::size_t CHUNK_SIZE = 900;
inline constexpr std::size_t CHUNK_OVERLAP = 120;

// Windows of `size` code points that start every size - overlap code points over the
// trimmed text; each window is trimmed and kept when anything is left. The last window
// ends at the end of the text. REQUIRES: `text` is valid UTF-8, overlap < size.
std::vector<std::string> chunk_text(std::string_view text, std::size_t size = CHUNK_SIZE,
                                    std::size_t overlap = CHUNK_OVERLAP);

}  // namespace tessaro::library
