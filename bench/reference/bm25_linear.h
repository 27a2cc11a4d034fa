/*
 * Ranks documents for a query by walking their stored tokens. The constructor tokenises each text
 * once and derives the lengths, their average and the document frequencies; `search` only reads
 * these. `docs`, `token_docs` and `doc_lens` share one index, so changing `docs` later would leave
 * the statistics stale.
 */
#pragma once
// BM25 scoring exactly as defined, with no index: every search walks every document's
// token list and counts the query tokens in it. The reference the index is checked
// against and the baseline its benchmark is compared with; not used by the server.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/retrieval/bm25.h"
#include "server/retrieval/tokenizer.h"

namespace tessaro::retrieval {

class LinearBM25 {
 public:
  static constexpr double k1 = 1.5;
  static constexpr double b = 0.75;

  explicit LinearBM25(std::vector<Document> docs) : docs(std::move(docs)) {
    // `this->` matters: the parameter of the same name has been moved from.
    for (const Document& d : this->docs) {
      token_docs.push_back(tokenize(d.text));
      doc_lens.push_back(static_cast<long long>(token_docs.back().size()));
      // Repeats are removed so that `df` counts documents, not occurrences: tokens a, b, a add one
      // to a.
      std::vector<std::string> distinct = token_docs.back();
      std::sort(distinct.begin(), distinct.end());
      distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
      for (const std::string& t : distinct) ++df[t];
    }
    N = static_cast<long long>(this->docs.size());
    long long sum = 0;
    for (long long l : doc_lens) sum += l;
    avgdl = N == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(N);
  }

  std::vector<ChunkHit> search(std::string_view query, int top_k = 8) const {
    const std::vector<std::string> tokens = tokenize(query);
    if (tokens.empty()) return {};
    // Q in first-occurrence order (the index adds a document's terms in this order too).
    std::vector<std::string> q;
    // Maps a term to its place in both `q` and `f`; a word repeated in the query counts once.
    std::unordered_map<std::string, std::size_t> slot;
    for (const std::string& t : tokens) {
      if (slot.emplace(t, q.size()).second) q.push_back(t);
    }
    const double A = avgdl == 0 ? 1.0 : avgdl;
    std::vector<std::pair<double, long long>> pairs;
    std::vector<long long> f(q.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
      std::fill(f.begin(), f.end(), 0);
      for (const std::string& t : token_docs[i]) {
        if (auto it = slot.find(t); it != slot.end()) ++f[it->second];
      }
      const long long dl = doc_lens[i];
      double score = 0.0;
      for (std::size_t j = 0; j < q.size(); ++j) {
        auto it = df.find(q[j]);
        if (it == df.end() || f[j] == 0) continue;
        const long long dft = it->second;
        // The added 1 keeps the logarithm positive even for a term in every document: N = dft = 4
        // gives ln(1 + 0.5 / 4.5), about 0.105.
        const double idf =
            std::log(1.0 + (static_cast<double>(N - dft) + 0.5) / (static_cast<double>(dft) + 0.5));
        const double fj = static_cast<double>(f[j]);
        // Repeats saturate: at average length, one occurrence gives 1 times idf, three give about
        // 1.67, and the limit is 2.5.
        score += idf * fj * (k1 + 1) / (fj + k1 * (1 - b + b * static_cast<double>(dl) / A));
      }
      pairs.emplace_back(score, static_cast<long long>(i));
    }
    // Equal scores put the later document first. Sorting uses the unrounded scores; rounding
    // happens only in the hits.
    std::sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) {
      return x.first > y.first || (x.first == y.first && x.second > y.second);
    });
    std::vector<ChunkHit> hits;
    for (std::size_t i = 0; i < pairs.size() && i < static_cast<std::size_t>(std::max(top_k, 0)); ++i) {
      // Scores descend, so the first document without a match (score 0) ends the list, even short
      // of `top_k`.
      if (pairs[i].first <= 0) break;
      const Document& d = docs[static_cast<std::size_t>(pairs[i].second)];
      hits.push_back(ChunkHit{d.id, d.chapter, d.page, d.text, round_score(pairs[i].first)});
    }
    return hits;
  }

  std::vector<Document> docs;
  long long N = 0;
  std::vector<std::vector<std::string>> token_docs;
  std::vector<long long> doc_lens;
  std::map<std::string, long long> df;
  double avgdl = 0;
};

}  // namespace tessaro::retrieval
