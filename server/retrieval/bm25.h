#pragma once
// The Okapi BM25 index of one course, immutable once constructed.
//
// Scores are those of the plain definition (every document scored against the distinct
// query tokens); the index keeps per-term postings so a search touches only the
// documents that share a token with the query. Safe to search from any number of
// threads at once.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/retrieval/chunk_hit.h"
#include "server/retrieval/term_dict.h"

namespace tessaro::retrieval {

// One chunk as the index holds it.
struct Document {
  std::int64_t id = 0;
  std::string text;
  std::string chapter;  // "" where the row has NULL
  std::optional<std::int64_t> page;
  bool contents_or_index = false;  // a page of the book's contents or index (list_pages.h)
};

// round(x, 4): the correctly rounded decimal of the exact binary value, ties to even.
double round_score(double x);

class BM25 {
 public:
  static constexpr double k1 = 1.5;
  static constexpr double b = 0.75;

  // Documents keep their order: a document's place is its position. `threads` share
  // the tokenizing (0: one for small courses, more for large ones); the index is the
  // same for any number. When `give_up` turns true while the documents are tokenized,
  // construction stops there and throws.
  explicit BM25(std::vector<Document> docs, int threads = 0, const std::atomic<bool>* give_up = nullptr);

  const std::vector<Document>& docs() const { return docs_; }
  std::size_t N() const { return docs_.size(); }
  // Tokens per document, repeats included.
  const std::vector<std::uint32_t>& doc_lens() const { return doc_lens_; }
  // Mean of doc_lens; 0 when there are no documents.
  double avgdl() const { return avgdl_; }
  // In how many documents the token occurs; 0 for a token that occurs nowhere.
  std::size_t df(std::string_view token) const;
  // The document's tokens in tokenizer order (re-derived from its text).
  std::vector<std::string> token_doc(std::size_t position) const;

  // A document's place in docs() and its score as computed, before any rounding.
  struct Ranked {
    std::size_t position = 0;
    double score = 0;
  };
  // Whether a ranking gives the documents marked contents_or_index: `pass_over` leaves
  // them out while the index holds any other document. Scores are the same either way.
  enum class ListPages { keep, pass_over };
  // At most top_k documents with a positive score, best first; equal scores put the
  // later position first.
  std::vector<Ranked> rank(std::string_view query, int top_k = 8, ListPages lists = ListPages::keep) const;
  // rank over the documents of one chapter alone, scored as in the whole index.
  std::vector<Ranked> rank_in_chapter(std::string_view query, std::string_view chapter, int top_k = 8,
                                      ListPages lists = ListPages::keep) const;
  // rank's documents as hits, their scores rounded with round_score.
  std::vector<ChunkHit> search(std::string_view query, int top_k = 8, ListPages lists = ListPages::keep) const;
  // rank_in_chapter's documents as hits, as search gives them.
  std::vector<ChunkHit> search_in_chapter(std::string_view query, std::string_view chapter, int top_k = 8,
                                          ListPages lists = ListPages::keep) const;

  // Heap bytes held beyond the documents themselves (postings, dictionary, lengths).
  std::size_t memory_bytes() const;

 private:
  std::uint32_t tf_at(std::size_t posting) const;
  // rank, over the documents of `chapter` alone when it is given.
  std::vector<Ranked> rank_where(std::string_view query, int top_k, const std::string_view* chapter,
                                 ListPages lists) const;
  std::vector<ChunkHit> hits_of(const std::vector<Ranked>& ranked) const;

  std::vector<Document> docs_;
  bool text_docs_ = false;  // some document is not marked contents_or_index
  std::vector<std::uint32_t> doc_lens_;
  double avgdl_ = 0;
  // k1 * (1 - b + b * dl / A) per document, the length part of every term's denominator.
  std::vector<double> norm_;
  TermDict dict_;
  // Postings of term t: [offsets_[t], offsets_[t + 1]) in ascending position.
  std::vector<std::size_t> offsets_;
  std::vector<std::uint32_t> post_doc_;
  // Term frequency; kBigTf sends the lookup to big_tf_ (posting index, frequency).
  static constexpr std::uint8_t kBigTf = 0xFF;
  std::vector<std::uint8_t> post_tf_;
  std::vector<std::pair<std::size_t, std::uint32_t>> big_tf_;
};

}  // namespace tessaro::retrieval
