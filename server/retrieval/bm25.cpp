/*
 * Builds an in-memory BM25 index over a list of documents and ranks them against queries.
 * Construction tokenizes consecutive shards in parallel with private dictionaries, merges these in
 * shard order into one set of term ids, then lets the shards fill preassigned stretches of the
 * shared posting arrays, again in parallel. Searches go through rank_where, which adds up scores
 * term by term over the postings, filters the documents and picks the best; hits_of turns that
 * ranking into rounded hits.
 */
#include "server/retrieval/bm25.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "common/parallel.h"
#include "common/rounding.h"
#include "server/retrieval/tokenizer.h"

namespace tessaro::retrieval {

double round_score(double x) { return round_places(x, 4); }

namespace {

// A contiguous range of documents tokenized on one thread with a dictionary of its own.
struct Shard {
  std::size_t begin = 0, end = 0;
  TermDict dict;
  std::vector<std::uint32_t> df;                                 // by local term id
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pending;  // (local term, tf), document-major
  std::vector<std::size_t> doc_end;                              // end of each document in pending
  std::uint64_t total = 0;
  std::vector<std::uint32_t> global;  // local term id -> term id of the index
  std::vector<std::size_t> cursor;    // local term id -> next posting to fill
};

// Gives false when `give_up` turned true before the shard was done.
bool tokenize_shard(const std::vector<Document>& docs, Shard& s, std::vector<std::uint32_t>& doc_lens,
                    const std::atomic<bool>* give_up) {
  // Scratch per local term, kept across the shard's documents: comparing last with the current
  // mark spares clearing the counts for each document.
  struct Seen {
    std::uint32_t last = 0;  // position + 1 of the last document holding the term
    std::uint32_t count = 0;
  };
  std::vector<Seen> seen;
  std::vector<std::uint32_t> doc_terms;
  std::vector<std::pair<char32_t, char32_t>> ideographs;
  std::vector<std::uint32_t> ids;
  std::size_t bytes = 0;
  for (std::size_t i = s.begin; i < s.end; ++i) bytes += docs[i].text.size();
  s.pending.reserve(bytes / 3);  // about one distinct token per Chinese character
  s.doc_end.reserve(s.end - s.begin);

  for (std::size_t i = s.begin; i < s.end; ++i) {
    // Relaxed order is enough because nothing else is read on the strength of the flag.
    if (give_up && i % 64 == 0 && give_up->load(std::memory_order_relaxed)) return false;
    const auto mark = static_cast<std::uint32_t>(i + 1);
    std::uint32_t len = 0;
    doc_terms.clear();
    auto add = [&](std::uint32_t t) {
      // A new term must arrive with an id equal to the number of terms so far; seen and df then
      // grow together and stay indexed by local id.
      if (t == seen.size()) {
        seen.emplace_back();
        s.df.push_back(0);
      }
      ++len;
      Seen& e = seen[t];
      if (e.last != mark) {
        e.last = mark;
        e.count = 1;
        doc_terms.push_back(t);
      } else {
        ++e.count;
      }
    };
    ideographs.clear();
    for_each_token(
        docs[i].text, [&](std::string_view w) { add(s.dict.intern_word(w)); },
        [&](char32_t a, char32_t b) { ideographs.emplace_back(a, b); });
    // Ideographs are interned in one batch after the document's words, so their terms are counted
    // after the words wherever they stand in the text.
    s.dict.intern_ideographs(ideographs, ids);
    for (std::uint32_t t : ids) add(t);
    // The counts are final only here, so each distinct term gives one pending pair and raises df
    // once per document.
    for (std::uint32_t t : doc_terms) {
      s.pending.emplace_back(t, seen[t].count);
      ++s.df[t];
    }
    // Shards cover disjoint positions, so the threads can write to this shared vector without a
    // lock.
    doc_lens[i] = len;
    s.total += len;
    s.doc_end.push_back(s.pending.size());
  }
  return true;
}

// The result lies between 1 and the number of documents: 3 documents with 8 threads give 3 shards,
// and an empty corpus still gets one empty shard.
std::size_t shard_count(std::size_t docs, int threads) {
  if (threads <= 0) {
    // Small courses build fast enough on one thread.
    threads = docs < 2048 ? 1 : static_cast<int>(std::min(hardware_threads(), 8u));
  }
  return std::max<std::size_t>(1, std::min(docs, static_cast<std::size_t>(threads)));
}

}  // namespace

BM25::BM25(std::vector<Document> docs, int threads, const std::atomic<bool>* give_up) : docs_(std::move(docs)) {
  const std::size_t n = docs_.size();
  text_docs_ = std::any_of(docs_.begin(), docs_.end(), [](const Document& d) { return !d.contents_or_index; });
  doc_lens_.resize(n);

  // Tokenize and count in shards of consecutive documents.
  std::vector<Shard> shards(shard_count(n, threads));
  for (std::size_t s = 0; s < shards.size(); ++s) {
    // Integer division spreads the remainder: 10 documents in 4 shards are cut at 0, 2, 5, 7 and
    // 10, with no gap or overlap.
    shards[s].begin = n * s / shards.size();
    shards[s].end = n * (s + 1) / shards.size();
  }
  std::atomic<bool> whole{true};
  run_parallel(shards.size(), [&](std::size_t s) {
    if (!tokenize_shard(docs_, shards[s], doc_lens_, give_up)) whole = false;
  });
  // A worker only records that it stopped; the exception is raised here, once the parallel run has
  // returned.
  if (!whole) throw std::runtime_error("index build given up");

  // One dictionary for the index; shards in order, so term ids are those of one pass.
  std::uint64_t total = 0;
  std::vector<std::size_t> df;
  if (shards.size() == 1) {
    dict_ = std::move(shards[0].dict);
  }
  for (Shard& s : shards) {
    // With a single shard its dictionary has already become the index's own, so local ids serve as
    // they are and no keys are needed.
    const std::vector<TermDict::Key> keys = shards.size() == 1 ? std::vector<TermDict::Key>() : s.dict.keys();
    s.global.resize(s.df.size());
    for (std::size_t t = 0; t < s.df.size(); ++t) {
      s.global[t] = shards.size() == 1 ? static_cast<std::uint32_t>(t) : dict_.intern(keys[t]);
      // An id equal to df.size() is a term first met in this shard; known terms add to the count
      // of earlier shards.
      if (s.global[t] == df.size()) df.push_back(0);
      df[s.global[t]] += s.df[t];
    }
    total += s.total;
  }
  avgdl_ = n == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(n);

  // When no document has a token the mean is 0, and dividing by 1 instead keeps norm_ finite.
  const double A = avgdl_ == 0 ? 1.0 : avgdl_;
  norm_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double dl = doc_lens_[i];
    // For a length of 2 and a mean of 5/3 this is 1.5 * (0.25 + 0.75 * 1.2) = 1.725.
    norm_[i] = k1 * (1 - b + b * dl / A);
  }

  // Postings: each shard fills its own stretch of every term's list, so the lists come
  // out in ascending position.
  offsets_.assign(df.size() + 1, 0);
  // Running sums of df, so frequencies 2, 1, 2 give offsets 0, 2, 3, 5; the last one is the total
  // number of postings.
  for (std::size_t t = 0; t < df.size(); ++t) offsets_[t + 1] = offsets_[t] + df[t];
  std::vector<std::size_t> next(offsets_.begin(), offsets_.end() - 1);
  for (Shard& s : shards) {
    s.cursor.resize(s.df.size());
    for (std::size_t t = 0; t < s.df.size(); ++t) {
      // If a term's list starts at 10 and shard 0 holds it in 3 documents, shard 0 fills from 10
      // and shard 1 from 13.
      s.cursor[t] = next[s.global[t]];
      next[s.global[t]] += s.df[t];
    }
    s.dict = TermDict();
  }
  post_doc_.resize(offsets_.back());
  post_tf_.resize(offsets_.back());
  // One list per shard, so that threads never append to the same vector.
  std::vector<std::vector<std::pair<std::size_t, std::uint32_t>>> big(shards.size());
  run_parallel(shards.size(), [&](std::size_t si) {
    Shard& s = shards[si];
    std::size_t k = 0;
    for (std::size_t i = s.begin; i < s.end; ++i) {
      for (const std::size_t end = s.doc_end[i - s.begin]; k < end; ++k) {
        const auto [t, tf] = s.pending[k];
        // Cursors of different shards never meet, since each advances exactly its own df steps;
        // this is what makes the unlocked writes below sound.
        const std::size_t p = s.cursor[t]++;
        post_doc_[p] = static_cast<std::uint32_t>(i);
        // Frequencies up to 254 fit the byte; 255 itself already goes to the side list, because
        // that value is the marker.
        if (tf < kBigTf) {
          post_tf_[p] = static_cast<std::uint8_t>(tf);
        } else {
          post_tf_[p] = kBigTf;
          big[si].emplace_back(p, tf);
        }
      }
    }
    s.pending = {};
  });
  for (const auto& part : big) big_tf_.insert(big_tf_.end(), part.begin(), part.end());
  // The shards add entries in document order, not posting order, and tf_at needs them sorted for
  // its binary search.
  std::sort(big_tf_.begin(), big_tf_.end());
}

std::uint32_t BM25::tf_at(std::size_t posting) const {
  const std::uint8_t small = post_tf_[posting];
  if (small != kBigTf) return small;
  // Each marked posting has one entry with a frequency of at least 255, so searching for the pair
  // with frequency 0 lands exactly on it.
  auto it = std::lower_bound(big_tf_.begin(), big_tf_.end(), std::make_pair(posting, std::uint32_t{0}));
  return it->second;
}

std::size_t BM25::df(std::string_view token) const {
  const std::uint32_t t = dict_.find_token(token);
  // A term has one posting per document, so the width of its range is its document frequency.
  return t == TermDict::kNone ? 0 : offsets_[t + 1] - offsets_[t];
}

// Tokenizes the text again, as the postings keep no token order; at() throws std::out_of_range for
// a position past the end.
std::vector<std::string> BM25::token_doc(std::size_t position) const { return tokenize(docs_.at(position).text); }

std::vector<BM25::Ranked> BM25::rank(std::string_view query, int top_k, ListPages lists) const {
  return rank_where(query, top_k, nullptr, lists);
}

std::vector<BM25::Ranked> BM25::rank_in_chapter(std::string_view query, std::string_view chapter, int top_k,
                                                ListPages lists) const {
  return rank_where(query, top_k, &chapter, lists);
}

std::vector<BM25::Ranked> BM25::rank_where(std::string_view query, int top_k, const std::string_view* chapter,
                                           ListPages lists) const {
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
    // The added 1 keeps the logarithm positive even for a term in every document. With n = 3 and
    // df = 2 it is ln(1 + 1.5 / 2.5), about 0.47.
    const double idf = std::log(1.0 + (static_cast<double>(n - df) + 0.5) / (static_cast<double>(df) + 0.5));
    for (std::size_t p = begin; p < end; ++p) {
      const std::uint32_t d = post_doc_[p];
      const double f = tf_at(p);
      const double before = score[d];
      score[d] += idf * f * (k1 + 1) / (f + norm_[d]);
      // Every contribution is positive, so the score leaves 0 just once and a document matching
      // several terms is listed a single time.
      if (before == 0.0 && score[d] != 0.0) touched.push_back(d);
    }
  }

  // Turned off when all documents are marked, as the ranking would otherwise be empty.
  const bool pass_over = lists == ListPages::pass_over && text_docs_;
  std::vector<std::pair<double, std::uint32_t>> ranked;
  ranked.reserve(touched.size());
  for (std::uint32_t d : touched) {
    if (score[d] > 0 && (!chapter || docs_[d].chapter == *chapter) && !(pass_over && docs_[d].contents_or_index))
      ranked.emplace_back(score[d], d);
  }
  auto better = [](const auto& x, const auto& y) {
    // Positions are distinct, so this order is total and the ranking does not depend on the order
    // of touched.
    return x.first > y.first || (x.first == y.first && x.second > y.second);
  };
  const std::size_t k = std::min(ranked.size(), static_cast<std::size_t>(top_k));
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(k), ranked.end(), better);

  std::vector<Ranked> out;
  out.reserve(k);
  for (std::size_t i = 0; i < k; ++i) out.push_back(Ranked{ranked[i].second, ranked[i].first});
  return out;
}

std::vector<ChunkHit> BM25::search(std::string_view query, int top_k, ListPages lists) const {
  return hits_of(rank(query, top_k, lists));
}

std::vector<ChunkHit> BM25::search_in_chapter(std::string_view query, std::string_view chapter, int top_k,
                                              ListPages lists) const {
  return hits_of(rank_in_chapter(query, chapter, top_k, lists));
}

std::vector<ChunkHit> BM25::hits_of(const std::vector<Ranked>& ranked) const {
  std::vector<ChunkHit> hits;
  for (const Ranked& r : ranked) {
    const Document& d = docs_[r.position];
    // Rounding comes after ranking, so hits with equal shown scores may still be ordered by a
    // difference beyond the fourth decimal.
    hits.push_back(ChunkHit{d.id, d.chapter, d.page, d.text, round_score(r.score)});
  }
  return hits;
}

std::size_t BM25::memory_bytes() const {
  // Uses capacities, which is what the vectors have allocated. The Document slots are counted, but
  // not the heap storage of their strings.
  return docs_.capacity() * sizeof(Document) + doc_lens_.capacity() * sizeof(std::uint32_t) +
         norm_.capacity() * sizeof(double) + dict_.memory_bytes() + offsets_.capacity() * sizeof(std::size_t) +
         post_doc_.capacity() * sizeof(std::uint32_t) + post_tf_.capacity() +
         big_tf_.capacity() * sizeof(big_tf_[0]);
}

}  // namespace tessaro::retrieval
