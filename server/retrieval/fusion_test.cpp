/*
 * Checks fuse_ranked on small hand-made lists: a table of cases compares the resulting order of
 * ids alone, and a second test looks at the text and the summed scores. Both build their input
 * from bare ids through one helper.
 */
#include "server/retrieval/fusion.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaro::retrieval {
namespace {

std::vector<ChunkHit> list(std::vector<std::int64_t> ids) {
  std::vector<ChunkHit> out;
  // The text is derived from the id so that a test can tell whose hit came out; 1.0 equals no
  // fused score expected below, so one left unreplaced would show.
  for (const std::int64_t id : ids) out.push_back(ChunkHit{id, "", std::nullopt, "t" + std::to_string(id), 1.0});
  return out;
}

std::vector<std::int64_t> ids(const std::vector<ChunkHit>& hits) {
  std::vector<std::int64_t> out;
  for (const ChunkHit& h : hits) out.push_back(h.id);
  return out;
}

TEST(FuseRanked, Order) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::int64_t>> lists;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"one list comes out as it went in", {{5, 3, 9}}, {5, 3, 9}},
      {"nothing", {{}, {}}, {}},
      // 3: 1/62 + 1/61 beats 5: 1/61 alone.
      {"a chunk of two lists rises", {{5, 3}, {3, 7}}, {3, 5, 7}},
      // 5 and 7 both 1/61, 3 and 8 both 1/62: ties keep first appearance, list after list.
      {"ties: the learner's list first", {{5, 3}, {7, 8}}, {5, 7, 3, 8}},
      // 2: 1/63 + 1/63 + 1/63 = 0.0476 beats 1: 1/61 = 0.0164.
      {"three lists agreeing on a low rank", {{1, 4, 2}, {6, 9, 2}, {11, 12, 2}}, {2, 1, 6, 11, 4, 9, 12}},
      {"the empty learner list gives way", {{}, {4, 2}}, {4, 2}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<ChunkHit>> lists;
    for (const auto& l : c.lists) lists.push_back(list(l));
    const auto fused = fuse_ranked(lists);
    EXPECT_EQ(ids(fused), c.want) << c.what;
  }
}

TEST(FuseRanked, CarriesTheChunkAndItsFusedScore) {
  // Chunk 3 is second in one list and first in the other, 1/62 + 1/61 = 0.0325, and so passes
  // chunk 5 with 1/61 = 0.0164.
  const auto fused = fuse_ranked({list({5, 3}), list({3})});
  ASSERT_EQ(fused.size(), 2u);
  EXPECT_EQ(fused[0].text, "t3");
  EXPECT_DOUBLE_EQ(*fused[0].score, 1.0 / 62 + 1.0 / 61);
  EXPECT_DOUBLE_EQ(*fused[1].score, 1.0 / 61);
}

}  // namespace
}  // namespace tessaro::retrieval
