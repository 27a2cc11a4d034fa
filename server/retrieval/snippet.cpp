#include "server/retrieval/snippet.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "common/utf8.h"
#include "server/retrieval/tokenizer.h"

namespace tessaro::retrieval {
namespace {

// How much of the stretch stands before the first term.
constexpr std::size_t kLeadDivisor = 4;

using Span = std::pair<std::size_t, std::size_t>;  // [begin, end) in code points

// The word character a code point folds to as the tokenizer folds it, or 0. U+0130
// folds to "i" followed by a combining dot, which ends the word: `ends` says so.
char fold(char32_t cp, bool& ends) {
  ends = false;
  if (cp < 0x80) return detail::word_char(static_cast<unsigned char>(cp));
  if (cp == 0x212A) return 'k';  // KELVIN SIGN
  if (cp == 0x130) {
    ends = true;
    return 'i';
  }
  return 0;
}

struct QueryTerms {
  std::unordered_set<std::string> words;
  std::set<std::pair<char32_t, char32_t>> pairs;
  std::unordered_set<char32_t> lone;  // ideographs the query has with no ideograph beside them
};

QueryTerms terms_of(std::string_view query) {
  QueryTerms q;
  std::vector<std::pair<char32_t, char32_t>> ideographs;
  for_each_token(
      query, [&](std::string_view w) { q.words.emplace(w); },
      [&](char32_t a, char32_t b) { ideographs.emplace_back(a, b); });
  // A run of n ideographs gives c:w1, c:w1w2, c:w2, ...: a unigram with no pair beside
  // it in that order stands alone.
  for (std::size_t i = 0; i < ideographs.size(); ++i) {
    if (ideographs[i].second != 0) {
      q.pairs.insert(ideographs[i]);
    } else {
      const bool after_pair = i > 0 && ideographs[i - 1].second != 0;
      const bool before_pair = i + 1 < ideographs.size() && ideographs[i + 1].second != 0;
      if (!after_pair && !before_pair) q.lone.insert(ideographs[i].first);
    }
  }
  return q;
}

// Where the query's terms stand in `t`, merged, in order.
std::vector<Span> term_spans(const std::u32string& t, const QueryTerms& q) {
  std::vector<Span> spans;
  std::string word;
  std::size_t word_begin = 0;
  auto end_word = [&](std::size_t end) {
    if (!word.empty() && q.words.contains(word)) spans.emplace_back(word_begin, end);
    word.clear();
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    bool ends = false;
    if (const char c = fold(t[i], ends)) {
      if (word.empty()) word_begin = i;
      word += c;
      if (ends) end_word(i + 1);
    } else {
      end_word(i);
    }
    if (!is_ideograph(t[i])) continue;
    if (i + 1 < t.size() && is_ideograph(t[i + 1]) && q.pairs.contains({t[i], t[i + 1]}))
      spans.emplace_back(i, i + 2);
    if (q.lone.contains(t[i])) spans.emplace_back(i, i + 1);
  }
  end_word(t.size());
  std::sort(spans.begin(), spans.end());
  std::vector<Span> merged;
  for (const Span& s : spans) {
    if (!merged.empty() && s.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  }
  return merged;
}

}  // namespace

Snippet make_snippet(std::string_view text, std::string_view query, std::size_t width) {
  const std::u32string t = to_u32(text);
  const std::vector<Span> spans = term_spans(t, terms_of(query));
  std::size_t begin = 0, end = t.size();
  if (t.size() > width) {
    const std::size_t first = spans.empty() ? 0 : spans.front().first;
    begin = std::min(first - std::min(first, width / kLeadDivisor), t.size() - width);
    end = begin + width;
  }
  Snippet out;
  const std::size_t shift = begin > 0 ? 1 : 0;  // the "…" before
  if (begin > 0) out.text = "…";
  out.text += to_utf8(std::u32string_view(t).substr(begin, end - begin));
  if (end < t.size()) out.text += "…";
  for (const Span& s : spans) {
    const std::size_t b = std::max(s.first, begin), e = std::min(s.second, end);
    if (b < e) out.marks.emplace_back(b - begin + shift, e - b);
  }
  return out;
}

}  // namespace tessaro::retrieval
