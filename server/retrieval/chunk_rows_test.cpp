#include "server/retrieval/chunk_rows.h"

#include <gtest/gtest.h>

#include "tests/support/chunk_db.h"

namespace tessaro::retrieval {
namespace {

using testing::add_chunk;
using testing::new_course;
using testing::test_store;

TEST(ChunkWindow, TheChunkWithItsNeighboursOfTheSameResourceInReadingOrder) {
  const std::string course = new_course();
  // Two books of one course stored turn about, so that neighbours by id belong to the
  // other book; "book-10" shares the beginning of the name "book-1".
  std::vector<std::int64_t> a;
  for (int i = 0; i < 8; ++i) {
    a.push_back(add_chunk(course, "a" + std::to_string(i), "", i + 1, "book-1"));
    add_chunk(course, "b" + std::to_string(i), "", nullptr, "book-10");
  }
  auto window = [&](std::int64_t id, int around) {
    store::Db db(test_store());
    std::vector<std::string> out;
    for (const ChunkHit& hit : chunk_window(db, "book-1", id, around)) out.push_back(hit.text);
    return out;
  };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(window(a[4], 3), (Texts{"a1", "a2", "a3", "a4", "a5", "a6", "a7"}));
  EXPECT_EQ(window(a[0], 3), (Texts{"a0", "a1", "a2", "a3"}));
  EXPECT_EQ(window(a[7], 3), (Texts{"a4", "a5", "a6", "a7"}));
  EXPECT_EQ(window(a[1], 1), (Texts{"a0", "a1", "a2"}));
  EXPECT_EQ(window(a[3], 0), (Texts{"a3"}));
  EXPECT_EQ(window(a[3], -1), (Texts{"a3"}));
  EXPECT_EQ(window(a[3] + 1, 3), Texts{});  // a chunk of the other book
  EXPECT_EQ(window(a[7] + 1000, 3), Texts{});

  store::Db db(test_store());
  const std::vector<ChunkHit> hits = chunk_window(db, "book-1", a[0], 1);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1], (ChunkHit{a[1], "", 2, "a1", std::nullopt}));
}

}  // namespace
}  // namespace tessaro::retrieval
