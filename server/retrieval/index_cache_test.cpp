#include "server/retrieval/index_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/store/db.h"
#include "tests/support/chunk_db.h"

namespace tessaro::retrieval {
namespace {

using testing::add_chunk;
using testing::test_store;
using testing::delete_chunks;
using testing::new_course;

std::vector<std::int64_t> ids(const std::vector<ChunkHit>& hits) {
  std::vector<std::int64_t> out;
  for (const ChunkHit& h : hits) out.push_back(h.id);
  return out;
}

// A build that finishes after its course was deleted must not leave an index behind.
TEST(IndexCache, CourseWithoutRowKeepsNoEntry) {
  const std::string gone = store::uid();
  add_chunk(gone, "systems thinking");
  build_index(test_store(), gone);
  EXPECT_EQ(cached_index(gone), nullptr);
  EXPECT_TRUE(retrieve(test_store(), gone, "systems").empty());
}

TEST(IndexCache, CourseWithoutChunksGetsAnEmptyEntry) {
  const std::string course = new_course();
  EXPECT_EQ(cached_index(course), nullptr);
  EXPECT_TRUE(retrieve(test_store(), course, "anything").empty());
  const auto index = cached_index(course);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->N(), 0u);
}

TEST(IndexCache, RebuildAndDrop) {
  const std::string course = new_course();
  const std::int64_t a = add_chunk(course, "Systems thinking", "1 Intro", 1);
  const std::int64_t b = add_chunk(course, "Systems engineering", nullptr, nullptr);
  const auto first = retrieve(test_store(), course, "systems");
  EXPECT_EQ(ids(first), (std::vector<std::int64_t>{b, a}));  // equal scores: higher id first
  EXPECT_EQ(first[1].chapter, "1 Intro");
  EXPECT_EQ(first[1].page, 1);
  EXPECT_EQ(first[0].chapter, "");
  EXPECT_EQ(first[0].page, std::nullopt);

  // The cache is not refreshed by itself: the chunk shows after a build.
  const std::int64_t c = add_chunk(course, "Systems", "2", 2);
  const auto held = cached_index(course);
  EXPECT_EQ(ids(retrieve(test_store(), course, "systems")), (std::vector<std::int64_t>{b, a}));
  build_index(test_store(), course);
  EXPECT_EQ(ids(retrieve(test_store(), course, "systems")), (std::vector<std::int64_t>{c, b, a}));

  // An index held by a reader outlives its replacement and its removal.
  delete_chunks(course);
  drop_index(course);
  EXPECT_EQ(cached_index(course), nullptr);
  EXPECT_EQ(held->N(), 2u);
  EXPECT_EQ(ids(held->search("systems")), (std::vector<std::int64_t>{b, a}));

  // After the deletion, a lookup builds an empty index.
  EXPECT_TRUE(retrieve(test_store(), course, "systems").empty());
  ASSERT_NE(cached_index(course), nullptr);
  EXPECT_EQ(cached_index(course)->N(), 0u);
  drop_index(course);
  drop_index(course);  // removing a missing entry is harmless
}

// Searches while other threads rebuild, replace and remove the same entries. Run under
// ThreadSanitizer or AddressSanitizer this shows no race and no use after free.
TEST(IndexCache, SearchesDuringRebuildsAndDeletes) {
  const std::vector<std::string> courses = {new_course(), new_course()};
  for (const std::string& c : courses) {
    for (int i = 0; i < 20; ++i) add_chunk(c, "alpha beta 学习 chunk " + std::to_string(i), "ch", i);
  }
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&, r] {
      int n = 0;
      while (!done.load() || n < 50) {
        const std::string& course = courses[(r + n) % courses.size()];
        const auto hits = retrieve(test_store(), course, n % 2 ? "alpha" : "学习", 5);
        for (const ChunkHit& h : hits) {
          if (h.text.find(n % 2 ? "alpha" : "学习") == std::string::npos || !h.score) ++bad;
        }
        if (hits.size() > 5) ++bad;
        // Every published index is whole: the 20 first chunks and those added so far.
        if (const auto index = cached_index(course)) {
          if (index->N() < 20 || index->search("beta", 100).size() != 20) ++bad;
        }
        ++n;
      }
    });
  }
  std::thread builder([&] {
    for (int i = 0; i < 30; ++i) {
      add_chunk(courses[i % 2], "alpha gamma " + std::to_string(i), "ch2", 100 + i);
      build_index(test_store(), courses[i % 2]);
    }
  });
  std::thread dropper([&] {
    for (int i = 0; i < 60; ++i) {
      drop_index(courses[i % 2]);
      std::this_thread::yield();
    }
  });
  builder.join();
  dropper.join();
  done = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);

  // Whatever interleaving happened, a final build reflects the whole table.
  for (const std::string& c : courses) {
    build_index(test_store(), c);
    EXPECT_EQ(cached_index(c)->N(), 35u);
  }
}

}  // namespace
}  // namespace tessaro::retrieval
