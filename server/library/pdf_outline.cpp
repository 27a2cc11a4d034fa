#include "server/library/pdf_outline.h"

#include <algorithm>
#include <array>

#include "common/unicode.h"
#include "common/utf8.h"

namespace tessaro::library {
namespace {

// A chapter word and its number sit in the first few characters; no need to decode more.
constexpr std::size_t kHeadChars = 48;

using Head = std::u32string_view;

bool is_chinese_numeral(char32_t c) {
  static constexpr std::u32string_view kNumerals = U"〇零一二三四五六七八九十百千万两壹贰叁肆伍陆柒捌玖拾佰仟";
  return kNumerals.find(c) != std::u32string_view::npos;
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

char32_t ascii_upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }

Head skip_blanks(Head s) {
  while (!s.empty() && is_unicode_space(s.front())) s.remove_prefix(1);
  return s;
}

// `s` begins with `word` (ASCII, upper case), letters compared in any case.
bool starts_with_word(Head s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (ascii_upper(s[i]) != static_cast<char32_t>(word[i])) return false;
  return true;
}

// A Roman numeral in its canonical form (I to MMMCMXCIX), upper case.
bool is_roman(const std::string& s) {
  static constexpr std::array<std::pair<int, std::string_view>, 13> kRoman{{{1000, "M"}, {900, "CM"}, {500, "D"},
                                                                            {400, "CD"}, {100, "C"}, {90, "XC"},
                                                                            {50, "L"}, {40, "XL"}, {10, "X"},
                                                                            {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"}}};
  int value = 0;
  std::string_view rest = s;
  for (const auto& [v, r] : kRoman)
    while (rest.substr(0, r.size()) == r) {
      value += v;
      rest.remove_prefix(r.size());
    }
  if (!rest.empty() || value == 0 || value > 3999) return false;
  std::string canonical;
  for (const auto& [v, r] : kRoman)
    while (value >= v) {
      canonical += r;
      value -= v;
    }
  return canonical == s;
}

bool is_number_word(const std::string& s) {
  static constexpr std::array<std::string_view, 12> kWords{"ONE", "TWO",   "THREE", "FOUR",  "FIVE",   "SIX",
                                                           "SEVEN", "EIGHT", "NINE", "TEN", "ELEVEN", "TWELVE"};
  return std::find(kWords.begin(), kWords.end(), s) != kWords.end();
}

// What follows a chapter word names a chapter: digits, or a run of Latin letters that is
// a single letter, a Roman numeral or a number word (so "Part of speech", "Particles"
// and "Appendix Notes" are no chapters). `blank_before` tells whether blanks came
// between word and number; letters need one after a Latin word.
bool is_chapter_number(Head s, bool blank_before, bool chinese_too) {
  if (s.empty()) return false;
  if (is_unicode_decimal(s.front())) return true;
  if (chinese_too && is_chinese_numeral(s.front())) return true;
  if (!blank_before && !chinese_too) return false;
  std::string run;
  for (char32_t c : s) {
    if (!is_ascii_letter(c)) break;
    run += static_cast<char>(ascii_upper(c));
  }
  return run.size() == 1 || (!run.empty() && (is_roman(run) || is_number_word(run)));
}

// 第, a number, then 章, 节, 部分 or 篇.
bool is_chinese_chapter(Head s) {
  if (s.empty() || s.front() != U'第') return false;
  s = skip_blanks(s.substr(1));
  std::size_t n = 0;
  while (n < s.size() && (is_chinese_numeral(s[n]) || is_unicode_decimal(s[n]))) ++n;
  if (n == 0) return false;
  s = skip_blanks(s.substr(n));
  return s.starts_with(U"章") || s.starts_with(U"节") || s.starts_with(U"部分") || s.starts_with(U"篇");
}

bool is_word_chapter(Head s) {
  struct Word {
    std::string_view latin;  // upper case; empty for 附录
    std::u32string_view han;
  };
  static constexpr std::array<Word, 4> kWords{{{"CHAPTER", {}}, {"PART", {}}, {"APPENDIX", {}}, {{}, U"附录"}}};
  for (const Word& w : kWords) {
    const bool latin = !w.latin.empty();
    if (latin ? !starts_with_word(s, w.latin) : !s.starts_with(w.han)) continue;
    Head rest = s.substr(latin ? w.latin.size() : w.han.size());
    Head number = skip_blanks(rest);
    return is_chapter_number(number, number.size() != rest.size(), !latin);
  }
  return false;
}

// `current` is taken by value: a title set in a nested list stays inside it.
void walk(const std::vector<OutlineEntry>& entries, std::string current, std::map<int, std::string>& chapters) {
  for (const OutlineEntry& e : entries) {
    if (e.is_list) {
      walk(e.list, current, chapters);
      continue;
    }
    if (e.page < 0) continue;
    std::string title(trim(e.title.value_or("")));
    if (is_chapter_title(title)) current = title;
    chapters[e.page] = current;
  }
}

}  // namespace

bool is_chapter_title(std::string_view title) {
  const std::u32string head = to_u32(cp_prefix(trim(title), kHeadChars));
  if (head.empty()) return false;
  return is_unicode_decimal(head.front()) || is_chinese_chapter(head) || is_word_chapter(head);
}

std::map<int, std::string> outline_chapters(const std::vector<OutlineEntry>& outline) {
  std::map<int, std::string> chapters;
  walk(outline, "", chapters);
  return chapters;
}

std::vector<std::string> chapters_by_page(const std::map<int, std::string>& labelled, int pages) {
  std::vector<std::string> out(static_cast<std::size_t>(std::max(pages, 0)));
  std::string current;
  auto next = labelled.lower_bound(0);
  for (int i = 0; i < pages; ++i) {
    if (next != labelled.end() && next->first == i) current = (next++)->second;
    out[static_cast<std::size_t>(i)] = current;
  }
  return out;
}

}  // namespace tessaro::library
