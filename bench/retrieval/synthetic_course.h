#pragma once
// A deterministic synthetic course: chunks of English and Chinese prose with
// word frequencies that fall off like those of real text.
#include <cstdint>
#include <string>
#include <vector>

#include "server/retrieval/bm25.h"

namespace tessaro::bench {

// Small, fixed generator: the same sequence on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    s_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = s_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t s_;
};

class ProseGenerator {
 public:
  explicit ProseGenerator(std::uint64_t seed);
  // Exactly `chars` code points of prose.
  std::string english(std::size_t chars);
  std::string chinese(std::size_t chars);
  // Queries whose tokenization has exactly `tokens` tokens.
  std::string english_query(int tokens);
  std::string chinese_query(int tokens);

 private:
  std::size_t zipf(const std::vector<double>& cdf);
  Rng rng_;
  std::vector<std::string> en_words_, zh_words_;
  std::vector<double> en_cdf_, zh_cdf_;
};

// `n` chunks of `chars` code points; even positions English, odd positions Chinese.
std::vector<retrieval::Document> synthetic_course(std::size_t n, std::size_t chars, std::uint64_t seed);

}  // namespace tessaro::bench
