#include "bench/ocr/text_error.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "common/unicode.h"
#include "common/utf8.h"

namespace tessaro::bench {
namespace {

bool is_space(char32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0d) || is_unicode_space(c); }
bool is_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::u32string nfkc(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8_replace_invalid(text));
  if (U_SUCCESS(status)) u = n->normalize(u, status);
  std::string out;
  u.toUTF8String(out);
  return to_u32(out);
}

// The normalised text as lines without white space (empty lines dropped).
std::vector<std::u32string> normal_lines(const std::string& text) {
  const std::u32string t = nfkc(text);
  std::vector<std::u32string> lines(1);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char32_t c = t[i];
    if (c == '\n') {
      lines.emplace_back();
      continue;
    }
    if (is_space(c)) continue;
    if (c == '-' && i > 0 && is_letter(t[i - 1])) {
      // "compu- ter" or "compu-\nter": the word goes on.
      std::size_t j = i + 1;
      bool broke = false;
      while (j < t.size() && is_space(t[j])) broke = true, ++j;
      if (broke && j < t.size() && is_lower(t[j])) continue;
    }
    if (c == '.') {
      // A leader: three or more dots with nothing but white space between them.
      std::size_t j = i, dots = 0, end = i;
      while (j < t.size() && (t[j] == '.' || (is_space(t[j]) && t[j] != '\n'))) {
        if (t[j] == '.') ++dots, end = j + 1;
        ++j;
      }
      if (dots >= 3) {
        i = end - 1;
        continue;
      }
    }
    lines.back() += c;
  }
  std::erase_if(lines, [](const std::u32string& l) { return l.empty(); });
  return lines;
}

constexpr char32_t kTaken = 0xFFFFFFFF;

// A glyph the text layer does not name (U+FFFD, or private use, as math fonts give), or
// a symbol of the arrow, mathematical operator, technical and mathematical letter blocks,
// none of which is in the character set of Debian's chi_sim, eng or HanS models: no reader
// can be held to a character for it, so it stands for any one character or none.
bool unknown(char32_t c) {
  return c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || (c >= 0x2190 && c <= 0x23FF) ||
         (c >= 0x27C0 && c <= 0x27EF) || (c >= 0x2980 && c <= 0x2AFF) || (c >= 0x1D400 && c <= 0x1D7FF);
}

// Aligns `piece` to the stretch of `read` it matches best (free ends in `read`); marks
// that stretch taken and answers the edits.
std::size_t align_piece(const std::u32string& piece, std::u32string& read) {
  const std::size_t m = piece.size(), n = read.size();
  // cost[i][j]: piece[0, i) against a stretch of read ending at j; from[i][j]: where it began.
  std::vector<std::size_t> cost((m + 1) * (n + 1)), from((m + 1) * (n + 1));
  auto at = [n](std::size_t i, std::size_t j) { return i * (n + 1) + j; };
  for (std::size_t j = 0; j <= n; ++j) cost[at(0, j)] = 0, from[at(0, j)] = j;
  for (std::size_t i = 1; i <= m; ++i) {
    cost[at(i, 0)] = cost[at(i - 1, 0)] + !unknown(piece[i - 1]), from[at(i, 0)] = 0;
    for (std::size_t j = 1; j <= n; ++j) {
      const bool any = unknown(piece[i - 1]);
      std::size_t best = cost[at(i - 1, j - 1)] + (any || piece[i - 1] == read[j - 1] ? 0 : 1);
      std::size_t start = from[at(i - 1, j - 1)];
      if (cost[at(i - 1, j)] + !any < best) best = cost[at(i - 1, j)] + !any, start = from[at(i - 1, j)];
      if (cost[at(i, j - 1)] + 1 < best) best = cost[at(i, j - 1)] + 1, start = from[at(i, j - 1)];
      cost[at(i, j)] = best, from[at(i, j)] = start;
    }
  }
  std::size_t end = 0;
  for (std::size_t j = 1; j <= n; ++j)
    if (cost[at(m, j)] < cost[at(m, end)]) end = j;
  std::size_t errors = cost[at(m, end)];
  // Taken characters inside the stretch were paid for as insertions already.
  for (std::size_t j = from[at(m, end)]; j < end; ++j) read[j] = kTaken;
  return errors;
}

}  // namespace

TextError text_error(const std::string& reference, const std::string& read) {
  std::vector<std::u32string> pieces;
  for (std::u32string& line : normal_lines(reference)) {
    if (!pieces.empty() && pieces.back().size() < kMinPiece)
      pieces.back() += line;
    else
      pieces.push_back(std::move(line));
  }
  std::u32string rest;
  for (const std::u32string& line : normal_lines(read)) rest += line;
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const std::u32string& a, const std::u32string& b) { return a.size() > b.size(); });
  TextError e;
  for (const std::u32string& p : pieces) {
    e.reference +=
        static_cast<std::size_t>(std::count_if(p.begin(), p.end(), [](char32_t c) { return !unknown(c); }));
    e.errors += align_piece(p, rest);
  }
  e.errors +=
      static_cast<std::size_t>(std::count_if(rest.begin(), rest.end(), [](char32_t c) { return c != kTaken; }));
  return e;
}

}  // namespace tessaro::bench
