#include "server/library/ocr_text.h"

#include <vector>

#include "common/unicode.h"
#include "common/utf8.h"

namespace tessaro::library {
namespace {

bool is_space(char32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0d) || is_unicode_space(c); }

// Ideographs: the unified blocks and their extensions, compatibility ideographs.
bool is_han(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}

// Ideographs, kana,
// CJK punctuation and full-width forms, and the curly double quotes Chinese text uses
// too: Chinese text sets no spaces between them.
bool is_cjk(char32_t c) {
  return is_han(c) || c == 0x201C || c == 0x201D || (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3000 && c <= 0x30FF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

// ASCII letters and those of Latin-1 and Latin Extended-A and -B (× and ÷ are not).
bool is_latin_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}

// Fewer letters than a third of a page of prose say little about a book.
constexpr std::size_t kLettersToJudge = 600;
// A line of Chinese text is more than a stray mark read as one.
constexpr std::size_t kHanToJudge = 20;

}  // namespace

void ScriptCount::add(std::string_view text) {
  for (char32_t c : to_u32(utf8_replace_invalid(text))) {
    han += is_han(c) ? 1 : 0;
    latin += is_latin_letter(c) ? 1 : 0;
  }
}

bool in_latin_script(const ScriptCount& seen) { return seen.latin >= kLettersToJudge && seen.han * 100 <= seen.latin; }

bool script_known(const ScriptCount& seen) {
  return in_latin_script(seen) || (seen.han >= kHanToJudge && seen.han * 100 > seen.latin);
}

std::string tidy_ocr_text(std::string_view raw) {
  std::u32string text = to_u32(utf8_replace_invalid(raw));
  // Tesseract takes the wide gap after a section number for a closing quotation mark;
  // one that closes nothing opened before it goes.
  int open = 0;
  std::erase_if(text, [&open](char32_t c) {
    if (c == U'\u201C') ++open;
    if (c != U'\u201D') return false;
    if (open == 0) return true;
    --open;
    return false;
  });
  // The words between white-space runs, then joined with or without a space.
  std::vector<std::u32string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_space(text[i])) continue;
    if (i > start) words.push_back(std::u32string_view(text).substr(start, i - start));
    start = i + 1;
  }
  std::u32string out;
  for (std::u32string_view w : words) {
    if (!out.empty() && !(is_cjk(out.back()) && is_cjk(w.front()))) out += U' ';
    out += w;
  }
  return to_utf8(out);
}

std::size_t non_space_count(std::string_view text) {
  std::size_t n = 0;
  for (char32_t c : to_u32(utf8_replace_invalid(text))) n += is_space(c) ? 0 : 1;
  return n;
}

}  // namespace tessaro::library
