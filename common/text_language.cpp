/*
 * Counts ideographs and ASCII letters in UTF-8 text, then judges the language by their share, in
 * whole-number arithmetic.
 */
#include "common/text_language.h"

#include "common/utf8.h"

namespace tessaro {
namespace {

bool is_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

}  // namespace


LetterCounts count_letters(std::string_view text) {
  LetterCounts n;
  for_each_step<Utf8Rule::strict>(text, [&](std::size_t, const Utf8Step& step) {
    const char32_t c = step.cp;
    if (is_ideograph(c)) ++n.han;
    else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++n.latin;
  });
  return n;
}

const char* book_language(const LetterCounts& letters) {
  const std::int64_t all = letters.han + letters.latin;
  // Without this, 0 >= 0 below would make a book without letters "zh".
  if (all == 0) return "en";
  // 30 ideographs of 100 letters give 300 >= 300, so exactly 30% is "zh".
  if (letters.han * 10 >= all * 3) return "zh";
  if (letters.han * 20 >= all) return "mixed";
  return "en";
}

bool is_chinese_message(std::string_view text) {
  const LetterCounts n = count_letters(text);
  // The first condition keeps text without letters from passing as 0 >= 0.
  return n.han > 0 && n.han * 10 >= n.han + n.latin;
}

bool language_matches(std::string_view book, bool chinese_message) {
  if (book == "mixed") return true;
  return (book == "zh") == chinese_message;
}

}  // namespace tessaro
