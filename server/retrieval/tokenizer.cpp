/*
 * Collects the for_each_token walk into owned strings; words are copied because their views point
 * into a buffer the walk clears after each callback.
 */
#include "server/retrieval/tokenizer.h"

#include "common/utf8.h"

namespace tessaro::retrieval {

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  for_each_token(
      text, [&](std::string_view w) { tokens.emplace_back(w); },
      [&](char32_t a, char32_t b) {
        std::string t = "c:";
        append_utf8(t, a);
        if (b != 0) append_utf8(t, b);
        tokens.push_back(std::move(t));
      });
  return tokens;
}

}  // namespace tessaro::retrieval
