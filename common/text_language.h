#pragma once
// Which language a text is written in, as far as retrieval cares: Chinese or English
// (the two the tokenizer has tokens for), or a book of both.
#include <cstdint>
#include <string_view>

namespace tessaro {

// Ideographs of the CJK Unified block (those retrieval makes tokens of) and ASCII
// letters of a text.
struct LetterCounts {
  std::int64_t han = 0, latin = 0;
  LetterCounts& operator+=(const LetterCounts& o) {
    han += o.han;
    latin += o.latin;
    return *this;
  }
};
LetterCounts count_letters(std::string_view text);

// A book's language from the letters of its whole text: "zh" when at least 30% of them
// are ideographs, "mixed" from 5%, else "en" (a book without letters too). Chinese
// technical books run to a third ideographs at most (lshort-zh-cn: 36%, the ctex manual,
// mostly macro names: 14%), so the bar for "zh" sits below a third.
const char* book_language(const LetterCounts& letters);

// A learner's message is Chinese when at least a tenth of its letters are ideographs.
bool is_chinese_message(std::string_view text);

// Whether a book of `book` language ("zh", "en" or "mixed") reads a message as it is
// written; "mixed" reads both.
bool language_matches(std::string_view book, bool chinese_message);

}  // namespace tessaro
