#include "server/retrieval/bm25.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "server/retrieval/tokenizer.h"

namespace tessaro::retrieval {

double round_score(double x) {
  // Fixed notation with a precision is exact (printf semantics): the decimal nearest to
  // the binary value, halves to even.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 4);
  double out = x;
  if (r.ec == std::errc()) std::from_chars(buf, r.ptr, out);
  return out;
}

BM25::BM25(std::vector<Document> docs) : docs_(std::move(docs)) {
  const std::size_t n = docs_.size();
  doc_lens_.resize(n);

  // First pass, document by document: term ids, per-document counts, document frequency.
  std::vector<std::uint32_t> df;
  std::vector<std::uint32_t> last_seen;  // position + 1 of the last document holding the term
  std::vector<std::uint32_t> count;      // occurrences in that document
  std::vector<std::uint32_t> doc_terms;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pending;  // (term, tf), document-major
  std::vector<std::size_t> doc_start(n + 1, 0);
  std::uint64_t total = 0;

  for (std::size_t i = 0; i < n; ++i) {
    const auto mark = static_cast<std::uint32_t>(i + 1);
    std::uint32_t len = 0;
    doc_terms.clear();
    auto add = [&](std::uint32_t t) {
      if (t == df.size()) {
        df.push_back(0);
        last_seen.push_back(0);
        count.push_back(0);
      }
      ++len;
      if (last_seen[t] != mark) {
        last_seen[t] = mark;
        count[t] = 1;
        doc_terms.push_back(t);
      } else {
        ++count[t];
      }
    };
    for_each_token(
        docs_[i].text, [&](std::string_view w) { add(dict_.intern_word(w)); },
        [&](char32_t a, char32_t c) { add(dict_.intern_ideograph(a, c)); });
    for (std::uint32_t t : doc_terms) {
      pending.emplace_back(t, count[t]);
      ++df[t];
    }
    doc_lens_[i] = len;
    total += len;
    doc_start[i + 1] = pending.size();
  }
  avgdl_ = n == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(n);

  const double A = avgdl_ == 0 ? 1.0 : avgdl_;
  norm_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double dl = doc_lens_[i];
    norm_[i] = k1 * (1 - b + b * dl / A);
  }

  // Second pass: scatter into term-major postings; documents arrive in ascending position.
  offsets_.assign(df.size() + 1, 0);
  for (std::size_t t = 0; t < df.size(); ++t) offsets_[t + 1] = offsets_[t] + df[t];
  std::vector<std::size_t> cursor(offsets_.begin(), offsets_.end() - 1);
  post_doc_.resize(pending.size());
  post_tf_.resize(pending.size());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = doc_start[i]; k < doc_start[i + 1]; ++k) {
      const auto [t, tf] = pending[k];
      const std::size_t p = cursor[t]++;
      post_doc_[p] = static_cast<std::uint32_t>(i);
      if (tf < kBigTf) {
        post_tf_[p] = static_cast<std::uint8_t>(tf);
      } else {
        post_tf_[p] = kBigTf;
        big_tf_.emplace_back(p, tf);
      }
    }
  }
  std::sort(big_tf_.begin(), big_tf_.end());
}

std::uint32_t BM25::tf_at(std::size_t posting) const {
  const std::uint8_t small = post_tf_[posting];
  if (small != kBigTf) return small;
  auto it = std::lower_bound(big_tf_.begin(), big_tf_.end(), std::make_pair(posting, std::uint32_t{0}));
  return it->second;
}

std::size_t BM25::df(std::string_view token) const {
  const std::uint32_t t = dict_.find_token(token);
  return t == TermDict::kNone ? 0 : offsets_[t + 1] - offsets_[t];
}

std::vector<std::string> BM25::token_doc(std::size_t position) const { return tokenize(docs_.at(position).text); }

std::vector<ChunkHit> BM25::search(std::string_view query, int top_k) const {
  // Distinct known query tokens in first-occurrence order; the order fixes the order in
  // which a document's terms are added.
  std::vector<std::uint32_t> terms;
  std::unordered_set<std::uint32_t> seen;
  auto keep = [&](std::uint32_t t) {
    if (t != TermDict::kNone && seen.insert(t).second) terms.push_back(t);
  };
  for_each_token(
      query, [&](std::string_view w) { keep(dict_.find_word(w)); },
      [&](char32_t a, char32_t c) { keep(dict_.find_ideograph(a, c)); });
  if (terms.empty() || top_k <= 0) return {};

  const std::size_t n = docs_.size();
  std::vector<double> score(n, 0.0);
  std::vector<std::uint32_t> touched;
  for (std::uint32_t t : terms) {
    const std::size_t begin = offsets_[t], end = offsets_[t + 1];
    const std::size_t df = end - begin;
    const double idf = std::log(1.0 + (static_cast<double>(n - df) + 0.5) / (static_cast<double>(df) + 0.5));
    for (std::size_t p = begin; p < end; ++p) {
      const std::uint32_t d = post_doc_[p];
      const double f = tf_at(p);
      const double before = score[d];
      score[d] += idf * f * (k1 + 1) / (f + norm_[d]);
      if (before == 0.0 && score[d] != 0.0) touched.push_back(d);
    }
  }

  std::vector<std::pair<double, std::uint32_t>> ranked;
  ranked.reserve(touched.size());
  for (std::uint32_t d : touched) {
    if (score[d] > 0) ranked.emplace_back(score[d], d);
  }
  auto better = [](const auto& x, const auto& y) {
    return x.first > y.first || (x.first == y.first && x.second > y.second);
  };
  const std::size_t k = std::min(ranked.size(), static_cast<std::size_t>(top_k));
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(k), ranked.end(), better);

  std::vector<ChunkHit> hits;
  hits.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    const Document& d = docs_[ranked[i].second];
    hits.push_back(ChunkHit{d.id, d.chapter, d.page, d.text, round_score(ranked[i].first)});
  }
  return hits;
}

std::size_t BM25::memory_bytes() const {
  return docs_.capacity() * sizeof(Document) + doc_lens_.capacity() * sizeof(std::uint32_t) +
         norm_.capacity() * sizeof(double) + dict_.memory_bytes() + offsets_.capacity() * sizeof(std::size_t) +
         post_doc_.capacity() * sizeof(std::uint32_t) + post_tf_.capacity() +
         big_tf_.capacity() * sizeof(big_tf_[0]);
}

}  // namespace tessaro::retrieval
