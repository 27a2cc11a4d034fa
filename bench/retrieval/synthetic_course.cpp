/*
 * Generates repeatable English-like and Chinese chunks and queries from a seed. The constructor
 * first invents a vocabulary for each language and a cumulative frequency table over it; the prose
 * and query methods then pick words through zipf(). All draws come from one random sequence, so
 * the output depends on the seed and on the order of calls. synthetic_course() uses a new
 * generator per course, which makes a shorter course the beginning of a longer one with the same
 * seed and chunk size.
 */
#include "bench/retrieval/synthetic_course.h"

#include <algorithm>
#include <cmath>

#include "common/utf8.h"

namespace tessaro::bench {
namespace {

// Rank i weighs 1/(i+1)^s; running sums divided by the total give the table. For n = 3 and s = 1
// the sums 1, 1.5, 1.833 become 0.545, 0.818, 1.
std::vector<double> zipf_cdf(std::size_t n, double s) {
  std::vector<double> cdf(n);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) cdf[i] = sum += 1.0 / std::pow(static_cast<double>(i + 1), s);
  for (double& c : cdf) c /= sum;
  return cdf;
}

// Must stay lower-case ASCII: english() capitalises by arithmetic and cuts by bytes.
const char* const kSyllables[] = {"ka", "lo", "ver", "sen", "ti", "ma", "ran", "do", "pre", "con", "sta", "ble",
                                  "or", "in", "ex", "ter", "al", "ic", "um", "ro", "mi", "na", "the", "sys",
                                  "tem", "qua", "lis", "tion", "ment", "ful", "ly", "de", "ri", "po", "gen", "fa"};

}  // namespace

ProseGenerator::ProseGenerator(std::uint64_t seed) : rng_(seed) {
  // 8000 English words of one to four syllables.
  const std::size_t n_syll = std::size(kSyllables);
  // Duplicates are kept, so a short word can hold several ranks.
  while (en_words_.size() < 8000) {
    std::string w;
    const std::size_t parts = 1 + rng_.below(4);
    for (std::size_t i = 0; i < parts; ++i) w += kSyllables[rng_.below(n_syll)];
    en_words_.push_back(w);
  }
  // 3000 ideographs spread over the block, 6000 words of one to three of them drawn by frequency.
  std::vector<char32_t> chars;
  // 7919 shares no factor with 20992, so the 3,000 characters are distinct. For i = 3, 23757 %
  // 20992 = 2765, giving U+58CD.
  for (std::size_t i = 0; i < 3000; ++i) chars.push_back(0x4E00 + static_cast<char32_t>((i * 7919) % 20992));
  const std::vector<double> char_cdf = zipf_cdf(chars.size(), 1.0);
  while (zh_words_.size() < 6000) {
    std::string w;
    const std::size_t len = 1 + rng_.below(10) / 4;  // 1, 2 or 3; mostly 1 or 2
    for (std::size_t i = 0; i < len; ++i) append_utf8(w, chars[zipf(char_cdf)]);
    zh_words_.push_back(w);
  }
  en_cdf_ = zipf_cdf(en_words_.size(), 1.05);
  zh_cdf_ = zipf_cdf(zh_words_.size(), 1.05);
}

// Turns 53 random bits into u in [0, 1) and returns the first rank whose cumulative value reaches
// it: with the table 0.545, 0.818, 1, u = 0.6 gives rank 1.
std::size_t ProseGenerator::zipf(const std::vector<double>& cdf) {
  const double u = static_cast<double>(rng_.next() >> 11) * 0x1.0p-53;
  return std::min<std::size_t>(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin(), cdf.size() - 1);
}

std::string ProseGenerator::english(std::size_t chars) {
  std::string s;
  while (s.size() < chars) {
    const std::size_t words = 6 + rng_.below(14);
    for (std::size_t i = 0; i < words; ++i) {
      std::string w = en_words_[zipf(en_cdf_)];
      if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      s += w;
      if (i + 1 < words) s += rng_.below(9) == 0 ? ", " : " ";
    }
    s += rng_.below(6) == 0 ? "? " : ". ";
  }
  s.resize(chars);  // ASCII: bytes are code points
  return s;
}

std::string ProseGenerator::chinese(std::size_t chars) {
  std::string s;
  while (cp_length(s) < chars) {
    const std::size_t words = 4 + rng_.below(10);
    for (std::size_t i = 0; i < words; ++i) s += zh_words_[zipf(zh_cdf_)];
    s += rng_.below(3) == 0 ? "。" : "，";
  }
  // Cuts at a code point boundary; these characters take three bytes each, so resizing to `chars`
  // bytes would keep only a third.
  s.resize(cp_offset(s, chars));
  return s;
}

std::string ProseGenerator::english_query(int tokens) {
  std::string q;
  for (int i = 0; i < tokens; ++i) q += (i ? " " : "") + en_words_[zipf(en_cdf_)];
  return q;
}

std::string ProseGenerator::chinese_query(int tokens) {
  // Runs of two ideographs give three tokens each, single ideographs one.
  std::string q;
  auto one = [&] {
    const std::string& w = zh_words_[zipf(zh_cdf_)];
    return std::string(cp_prefix(w, 1));
  };
  for (int left = tokens; left > 0;) {
    if (!q.empty()) q += " ";
    // Ten tokens become three pairs and a single. A remainder of two becomes two singles, kept
    // apart by the space so that they do not form a pair.
    if (left >= 3) {
      q += one() + one();
      left -= 3;
    } else {
      q += one();
      left -= 1;
    }
  }
  return q;
}

std::vector<retrieval::Document> synthetic_course(std::size_t n, std::size_t chars, std::uint64_t seed) {
  ProseGenerator gen(seed);
  std::vector<retrieval::Document> docs;
  docs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    retrieval::Document d;
    d.id = static_cast<std::int64_t>(i + 1);
    d.text = i % 2 == 0 ? gen.english(chars) : gen.chinese(chars);
    d.chapter = "Chapter " + std::to_string(i / 500 + 1);
    // Three chunks share a page, and numbering runs on across chapters: chunks 0 to 2 are on page
    // 1, chunk 3 on page 2.
    d.page = static_cast<std::int64_t>(i / 3 + 1);
    docs.push_back(std::move(d));
  }
  return docs;
}

}  // namespace tessaro::bench
