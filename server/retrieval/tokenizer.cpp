#include "server/retrieval/tokenizer.h"

#include "common/unicode.h"
#include "common/utf8.h"

namespace tessaro::retrieval {

std::string_view lowered_for_tokens(std::string_view text, std::string& buf) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    // Unicode lower-casing of ASCII is ASCII lower-casing; skip the library call.
    buf.assign(text);
    for (char& c : buf) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return buf;
  }
  if (is_valid_utf8(text)) {
    buf = to_lower(text);
  } else {
    buf = to_lower(utf8_replace_invalid(text));
  }
  return buf;
}

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> words;
  std::vector<std::string> ideographs;
  for_each_token(
      text, [&](std::string_view w) { words.emplace_back(w); },
      [&](char32_t a, char32_t b) {
        std::string t = "c:";
        append_utf8(t, a);
        if (b != 0) append_utf8(t, b);
        ideographs.push_back(std::move(t));
      });
  words.insert(words.end(), std::make_move_iterator(ideographs.begin()),
               std::make_move_iterator(ideographs.end()));
  return words;
}

}  // namespace tessaro::retrieval
