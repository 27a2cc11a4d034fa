#pragma once
// A short stretch of a chunk's text around the query's first term, with the query's
// terms marked, as a search hit shows it.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro::retrieval {

inline constexpr std::size_t kSnippetChars = 160;

struct Snippet {
  std::string text;  // "…" stands at an end where the chunk's text goes on
  // [start, length] in code points of `text`, in order, neither overlapping nor touching.
  std::vector<std::pair<std::size_t, std::size_t>> marks;
};

// The `width` code points of `text` from a little before the first term of `query` it
// holds (from its start when it holds none), the whole text when it is no longer. Terms
// are the tokenizer's (tokenizer.h), marked where the tokens stand: a word where a whole
// word of the text folds to it, ideographs where two neighbours make one of the query's
// pairs, and a lone one where the query has it alone. Marks cut by an end of the
// stretch keep their part inside it. REQUIRES: both texts are valid UTF-8.
Snippet make_snippet(std::string_view text, std::string_view query, std::size_t width = kSnippetChars);

}  // namespace tessaro::retrieval
