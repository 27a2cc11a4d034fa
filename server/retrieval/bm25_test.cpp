/*
 * Checks the BM25 index against hand-computed scores, edge cases of queries and filtering, and a
 * plain linear implementation used as the reference. Small fixed corpora pin down exact ids, order
 * and rounded scores. The closing test generates random corpora and queries from a fixed seed and
 * demands identical results from both implementations, with varying numbers of tokenizing threads.
 */
#include "server/retrieval/bm25.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "bench/reference/bm25_linear.h"

namespace tessaro::retrieval {
namespace {

// Ids are the position plus one, so the expected lists in the tests count documents from 1. All
// share one chapter and have no page.
std::vector<Document> docs_of(const std::vector<std::string>& texts) {
  std::vector<Document> docs;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    docs.push_back(Document{static_cast<std::int64_t>(i + 1), texts[i], "ch", std::nullopt});
  }
  return docs;
}

std::vector<std::int64_t> ids(const std::vector<ChunkHit>& hits) {
  std::vector<std::int64_t> out;
  for (const ChunkHit& h : hits) out.push_back(h.id);
  return out;
}

std::vector<double> scores(const std::vector<ChunkHit>& hits) {
  std::vector<double> out;
  // A hit without a score shows up as -1, which no ranked document can have since scores are
  // positive.
  for (const ChunkHit& h : hits) out.push_back(h.score.value_or(-1));
  return out;
}

// With lengths 2, 2, 1 the length norms are 1.725, 1.725 and 1.05, and both query terms have df 2,
// hence idf ln 1.6. One match scores 0.47 * 2.5 / 2.725 = 0.4312 in a two-word document and 0.47 *
// 2.5 / 2.05 = 0.5732 in the one-word document.
TEST(BM25, WorkedExample) {
  const BM25 index(docs_of({"Systems thinking", "Systems engineering", "Engineering"}));
  EXPECT_EQ(index.N(), 3u);
  EXPECT_EQ(index.doc_lens(), (std::vector<std::uint32_t>{2, 2, 1}));
  EXPECT_DOUBLE_EQ(index.avgdl(), 5.0 / 3.0);
  EXPECT_EQ(index.df("systems"), 2u);
  EXPECT_EQ(index.df("engineering"), 2u);
  EXPECT_EQ(index.df("thinking"), 1u);
  EXPECT_EQ(index.df("absent"), 0u);

  const auto one = index.search("systems");
  // Documents 1 and 2 tie here, so the later one leads.
  EXPECT_EQ(ids(one), (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(scores(one), (std::vector<double>{0.4312, 0.4312}));

  const auto two = index.search("engineering systems");
  EXPECT_EQ(ids(two), (std::vector<std::int64_t>{2, 3, 1}));
  // Document 2 holds both words and gets twice the single-match score.
  EXPECT_EQ(scores(two), (std::vector<double>{0.8624, 0.5732, 0.4312}));
  EXPECT_EQ(two[0].chapter, "ch");
  EXPECT_EQ(two[0].text, "Systems engineering");
}

TEST(BM25, QueriesThatFindNothing) {
  const BM25 index(docs_of({"alpha beta", "学习", "", "!!!"}));
  // None of these queries yields a term that the index knows, so each one returns before any
  // scoring.
  for (const char* q : {"", "  ,.", "ひらがな", "ＡＢＣ", "gamma", "方法"}) {
    EXPECT_TRUE(index.search(q).empty()) << q;
  }
  EXPECT_TRUE(index.search("alpha", 0).empty());
  EXPECT_TRUE(BM25({}).search("alpha").empty());
  EXPECT_EQ(BM25({}).avgdl(), 0.0);
}

TEST(BM25, ResultHoldsExactlyTheMatchingDocuments) {
  // Documents without tokens never appear, and nothing fills up a short result.
  const BM25 index(docs_of({"", "alpha", "beta", "alpha alpha", "...", "alpha beta"}));
  // The mean length is 1. Document 4 has the word twice and gains 2 / 4.625, document 2 gains 1 /
  // 2.5 and document 6 gains 1 / 3.625, each times the same factor, which gives this order.
  EXPECT_EQ(ids(index.search("alpha", 50)), (std::vector<std::int64_t>{4, 2, 6}));
  EXPECT_EQ(ids(index.search("alpha", 2)), (std::vector<std::int64_t>{4, 2}));
  // A repeated query token counts once.
  EXPECT_EQ(index.search("alpha alpha ALPHA beta", 50), index.search("alpha beta", 50));
}

TEST(BM25, EqualScoresPutTheLaterDocumentFirst) {
  const BM25 index(docs_of({"tie", "other", "tie", "tie"}));
  EXPECT_EQ(ids(index.search("tie")), (std::vector<std::int64_t>{4, 3, 1}));
}

// Passing over contents and index pages leaves them out of the ranking but not out of
// the scores; an index of nothing else gives them all the same.
TEST(BM25, PassingOverMarkedDocuments) {
  std::vector<Document> docs = docs_of({"arrays . . . 20 matrices . . . 24", "arrays hold data", "matrices"});
  docs[0].contents_or_index = true;
  const BM25 index(docs);
  const auto keep = index.search("arrays matrices", 8);
  const auto passed = index.search("arrays matrices", 8, BM25::ListPages::pass_over);
  EXPECT_EQ(ids(keep), (std::vector<std::int64_t>{1, 3, 2}));
  ASSERT_EQ(ids(passed), (std::vector<std::int64_t>{3, 2}));
  // Equal scores show that the marked document still counts in the document frequencies and the
  // mean length.
  EXPECT_EQ(scores(passed), (std::vector<double>{keep[1].score.value(), keep[2].score.value()}));
  // top_k counts what is given, not what was passed over.
  EXPECT_EQ(ids(index.search("arrays matrices", 1, BM25::ListPages::pass_over)), std::vector<std::int64_t>{3});

  // With every document marked there is no other text to prefer, so passing over has no effect.
  for (Document& d : docs) d.contents_or_index = true;
  EXPECT_EQ(ids(BM25(docs).search("arrays matrices", 8, BM25::ListPages::pass_over)), ids(keep));
}

// The warm-up's builds stop when a request takes their course over.
TEST(BM25, GivesUpWhenTold) {
  // Two shards of 100 documents each contain a position divisible by 64, where the flag is polled,
  // so both of them can notice it.
  const std::vector<Document> docs(200, Document{1, "alpha beta", "", std::nullopt});
  std::atomic<bool> give_up{false};
  // Passing a flag that stays false must not disturb the build.
  EXPECT_EQ(BM25(docs, 2, &give_up).df("alpha"), 200u);
  give_up = true;
  EXPECT_THROW(BM25(docs, 2, &give_up), std::runtime_error);
}

TEST(RoundScore, NearestDecimalOfTheExactValueTiesToEven) {
  // In ten-thousandths, 0.03125 is 312.5 and goes down to the even 312, while 0.09375 is 937.5 and
  // goes up to 938.
  const std::pair<double, double> cases[] = {
      {0.43119599013370247, 0.4312}, {0.8623919802674049, 0.8624}, {0.5731751576167508, 0.5732},
      // Exact binary halves go to the even digit.
      {0.03125, 0.0312}, {0.09375, 0.0938}, {0.15625, 0.1562}, {0.21875, 0.2188},
      // Decimal-looking halves are decided by the binary value.
      {1.00005, 1.0001}, {2.00005, 2.0}, {0.43125, 0.4313}, {0.12345, 0.1235}, {123.45675, 123.4567},
      {5e-05, 0.0001}, {4.9999e-05, 0.0}, {0.99995, 1.0}, {0.0, 0.0}, {7.0, 7.0},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(round_score(x), want) << x;
}

// Random corpora from small vocabularies, so that tokens repeat within and across
// documents and many scores tie.
std::string random_text(std::mt19937& rng, int kind, int max_pieces) {
  // Upper and lower case forms of one word are mixed in on purpose; U+212A is the Kelvin sign,
  // whose Unicode lowercase is a plain k.
  static const std::vector<std::string> words = {"alpha", "Beta", "gamma", "delta", "bm25", "x",
                                                 "42",    "ALPHA", "eps",   "café",  "\u212A"};
  static const std::vector<std::string> hanzi = {"学", "习", "方", "法", "系", "统", "的", "一"};
  static const std::vector<std::string> other = {" ", ", ", "。", "ひら", "한", "\u3400", "-", "\n"};
  std::uniform_int_distribution<int> pieces(0, max_pieces);
  std::string s;
  const int n = pieces(rng);
  for (int i = 0; i < n; ++i) {
    // Mixed text chooses between a word and a Chinese character anew for each piece.
    const int k = kind == 2 ? static_cast<int>(rng() % 2) : kind;
    if (k == 0) {
      s += words[rng() % words.size()];
    } else {
      s += hanzi[rng() % hanzi.size()];
    }
    if (rng() % 3 == 0) s += other[rng() % other.size()];
    // The space is left out about half the time, so neighbouring words can run together into new
    // tokens.
    if (k == 0 && rng() % 2 == 0) s += ' ';
  }
  return s;
}

TEST(BM25, MatchesTheLinearDefinitionOnRandomCorpora) {
  // The fixed seed makes a failing round repeat exactly.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 60; ++round) {
    const int kind = round % 3;  // English, Chinese, mixed
    // Zero is possible, so empty corpora are compared too.
    const int n_docs = static_cast<int>(rng() % 40);
    std::vector<Document> docs;
    for (int i = 0; i < n_docs; ++i) {
      std::string text = random_text(rng, kind, 30);
      if (rng() % 15 == 0) {
        // Term frequencies past one byte.
        for (int r = 0; r < 300; ++r) text += rng() % 2 ? " alpha" : "学";
      }
      std::optional<std::int64_t> page;
      if (rng() % 2) page = static_cast<std::int64_t>(rng() % 5);
      // Ids start at 100 while positions stay below 40, so a position returned in place of an id
      // would be noticed.
      docs.push_back(Document{100 + i, text, i % 3 ? "c" + std::to_string(i % 4) : "", page});
    }
    const LinearBM25 linear(docs);
    // Kinds cycle by 3 and threads by 4, so the 60 rounds cover all 12 pairings five times each.
    const BM25 index(docs, 1 + round % 4);  // one to four tokenizing threads

    ASSERT_EQ(index.N(), static_cast<std::size_t>(linear.N));
    EXPECT_EQ(index.avgdl(), linear.avgdl);
    for (int i = 0; i < n_docs; ++i) {
      EXPECT_EQ(index.doc_lens()[i], linear.doc_lens[i]);
      EXPECT_EQ(index.token_doc(i), linear.token_docs[i]);
    }
    for (const auto& [token, df] : linear.df) EXPECT_EQ(index.df(token), static_cast<std::size_t>(df)) << token;

    for (int q = 0; q < 40; ++q) {
      const std::string query = random_text(rng, static_cast<int>(rng() % 3), 8);
      // 100 exceeds the largest corpus of 39 documents, so that case compares the full ranking.
      const int top_k = std::vector<int>{1, 3, 8, 8, 100}[rng() % 5];
      const auto want = linear.search(query, top_k);
      const auto got = index.search(query, top_k);
      // Must stop the test on a mismatch, because the loop below indexes both lists by the same i.
      ASSERT_EQ(got.size(), want.size()) << query;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << query << " #" << i;
        // Compared exactly, without a tolerance.
        EXPECT_EQ(got[i].score, want[i].score) << query << " #" << i;
        EXPECT_EQ(got[i].chapter, want[i].chapter);
        EXPECT_EQ(got[i].page, want[i].page);
        EXPECT_EQ(got[i].text, want[i].text);
      }
    }
  }
}

}  // namespace
}  // namespace tessaro::retrieval
