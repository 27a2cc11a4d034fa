#include "server/retrieval/index_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/retrieval/build_probe.h"
#include "server/store/db.h"
#include "tests/support/chunk_db.h"

namespace tessaro::retrieval {
namespace {

using testing::add_chunk;
using testing::BuildProbe;
using testing::delete_chunks;
using testing::delete_course;
using testing::new_course;
using testing::test_store;

std::vector<std::int64_t> ids(const std::vector<ChunkHit>& hits) {
  std::vector<std::int64_t> out;
  for (const ChunkHit& h : hits) out.push_back(h.id);
  return out;
}

// A build that finishes after its course was deleted must not leave an index behind.
TEST(IndexCache, CourseWithoutRowKeepsNoEntry) {
  IndexCache cache;
  const std::string gone = store::uid();
  add_chunk(gone, "systems thinking");
  build_index(cache, test_store(), gone);
  EXPECT_EQ(cached_index(cache, gone), nullptr);
  EXPECT_TRUE(retrieve(cache, test_store(), gone, "systems").empty());
}

TEST(IndexCache, CourseWithoutChunksGetsAnEmptyEntry) {
  IndexCache cache;
  const std::string course = new_course();
  EXPECT_EQ(cached_index(cache, course), nullptr);
  EXPECT_TRUE(retrieve(cache, test_store(), course, "anything").empty());
  const auto index = cached_index(cache, course);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->N(), 0u);
}

TEST(IndexCache, RebuildAndDrop) {
  IndexCache cache;
  const std::string course = new_course();
  const std::int64_t a = add_chunk(course, "Systems thinking", "1 Intro", 1);
  const std::int64_t b = add_chunk(course, "Systems engineering", nullptr, nullptr);
  const auto first = retrieve(cache, test_store(), course, "systems");
  EXPECT_EQ(ids(first), (std::vector<std::int64_t>{b, a}));  // equal scores: higher id first
  EXPECT_EQ(first[1].chapter, "1 Intro");
  EXPECT_EQ(first[1].page, 1);
  EXPECT_EQ(first[0].chapter, "");
  EXPECT_EQ(first[0].page, std::nullopt);

  // The cache is not refreshed by itself: the chunk shows after a build.
  const std::int64_t c = add_chunk(course, "Systems", "2", 2);
  const auto held = cached_index(cache, course);
  EXPECT_EQ(ids(retrieve(cache, test_store(), course, "systems")), (std::vector<std::int64_t>{b, a}));
  build_index(cache, test_store(), course);
  EXPECT_EQ(ids(retrieve(cache, test_store(), course, "systems")), (std::vector<std::int64_t>{c, b, a}));

  // An index held by a reader outlives its replacement and its removal.
  delete_chunks(course);
  drop_index(cache, course);
  EXPECT_EQ(cached_index(cache, course), nullptr);
  EXPECT_EQ(held->N(), 2u);
  EXPECT_EQ(ids(held->search("systems")), (std::vector<std::int64_t>{b, a}));

  // After the deletion, a lookup builds an empty index.
  EXPECT_TRUE(retrieve(cache, test_store(), course, "systems").empty());
  ASSERT_NE(cached_index(cache, course), nullptr);
  EXPECT_EQ(cached_index(cache, course)->N(), 0u);
  drop_index(cache, course);
  drop_index(cache, course);  // removing a missing entry is harmless
}

// While one course's build is held after its table read, another course is looked up
// and rebuilt; a second caller for the held course waits for that build.
TEST(IndexCache, ABuildHoldsUpNoOtherCourseAndRunsOnceForItsOwn) {
  IndexCache cache;
  const std::string a = new_course(), b = new_course();
  add_chunk(a, "alpha one");
  add_chunk(b, "beta two");
  BuildProbe probe(cache, a, {1});
  std::vector<ChunkHit> first, second;
  std::thread t1([&] { first = retrieve(cache, test_store(), a, "alpha"); });
  probe.await(BuildStep::read, a, 1);
  EXPECT_EQ(retrieve(cache, test_store(), b, "beta").size(), 1u);
  add_chunk(b, "beta three");
  build_index(cache, test_store(), b);
  EXPECT_EQ(cached_index(cache, b)->N(), 2u);
  EXPECT_EQ(cached_index(cache, a), nullptr);
  std::thread t2([&] { second = retrieve(cache, test_store(), a, "alpha"); });
  probe.await(BuildStep::joined, a, 1);
  probe.release(1);
  t1.join();
  t2.join();
  EXPECT_FALSE(probe.timed_out());  // nothing of b waited for a's build
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(ids(second), ids(first));
  EXPECT_EQ(probe.count(BuildStep::read, a), 1);
}

// A build that read the table before an upload or a deletion finishes after it: what the
// change left in the cache stays.
TEST(IndexCache, ChangesDuringABuildOutliveIt) {
  IndexCache cache;
  enum Held { lookup, rebuild, warm_up };  // a first lookup, a rebuild after an upload
  const struct {
    const char* name;
    Held held;
    bool change_is_deletion;
  } cases[] = {
      {"lookup, then upload", lookup, false},
      {"lookup, then deletion", lookup, true},
      {"rebuild, then upload", rebuild, false},
      {"rebuild, then deletion", rebuild, true},
      {"warm-up, then upload", warm_up, false},
      {"warm-up, then deletion", warm_up, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string course = new_course();
    add_chunk(course, "alpha one");
    BuildProbe probe(cache, course, {1});
    std::thread held([&] {
      if (c.held == rebuild) build_index(cache, test_store(), course);
      if (c.held == lookup) ensure_index(cache, test_store(), course);
      if (c.held == warm_up) {
        try {
          warm_index(cache, test_store(), course);
        } catch (const std::runtime_error&) {
          // given up: the change replaced it
        }
      }
    });
    probe.await(BuildStep::read, course, 1);
    if (c.change_is_deletion) {
      delete_course(course);
      drop_index(cache, course);
    } else {
      add_chunk(course, "alpha two");
      build_index(cache, test_store(), course);
    }
    probe.release(1);
    held.join();
    EXPECT_FALSE(probe.timed_out());
    if (c.change_is_deletion) {
      EXPECT_EQ(cached_index(cache, course), nullptr);
    } else {
      ASSERT_NE(cached_index(cache, course), nullptr);
      EXPECT_EQ(cached_index(cache, course)->N(), 2u);
    }
  }
}

// Two uploads in a row whose first build ends first: its answer must still wait until
// an index with its chunks is in place, which is now the second build's.
TEST(IndexCache, AnOvertakenRebuildReturnsOnceTheLaterOneIsIn) {
  IndexCache cache;
  const std::string course = new_course();
  add_chunk(course, "alpha one");
  BuildProbe probe(cache, course, {1, 2});
  std::size_t seen_by_first = 0;
  std::thread first([&] {
    build_index(cache, test_store(), course);
    if (const auto index = cached_index(cache, course)) seen_by_first = index->N();
  });
  probe.await(BuildStep::read, course, 1);
  add_chunk(course, "alpha two");
  std::thread second([&] { build_index(cache, test_store(), course); });
  probe.await(BuildStep::read, course, 2);
  probe.release(1);
  probe.await(BuildStep::joined, course, 1);
  probe.release(2);
  first.join();
  second.join();
  EXPECT_FALSE(probe.timed_out());
  EXPECT_EQ(seen_by_first, 2u);
  EXPECT_EQ(cached_index(cache, course)->N(), 2u);
}

// Reads 1 and 3 fail: the first fails its builder and the caller that waited for it and
// leaves no entry; the third, a rebuild, leaves the index of the second in place.
TEST(IndexCache, AFailedBuildFailsItsWaitersAndKeepsTheOldIndex) {
  IndexCache cache;
  const std::string course = new_course();
  add_chunk(course, "alpha one");
  BuildProbe probe(cache, course, {1}, {1, 3});
  auto failing_lookup = [&] { EXPECT_THROW(retrieve(cache, test_store(), course, "alpha"), std::runtime_error); };
  std::thread builder(failing_lookup);
  probe.await(BuildStep::read, course, 1);
  std::thread waiter(failing_lookup);
  probe.await(BuildStep::joined, course, 1);
  probe.release(1);
  builder.join();
  waiter.join();
  EXPECT_EQ(cached_index(cache, course), nullptr);

  EXPECT_EQ(retrieve(cache, test_store(), course, "alpha").size(), 1u);
  add_chunk(course, "alpha two");
  EXPECT_THROW(build_index(cache, test_store(), course), std::runtime_error);
  EXPECT_EQ(cached_index(cache, course)->N(), 1u);
  EXPECT_EQ(probe.count(BuildStep::read, course), 3);
}

// Searches while other threads rebuild, replace and remove the same entries. Run under
// ThreadSanitizer or AddressSanitizer this shows no race and no use after free.
TEST(IndexCache, SearchesDuringRebuildsAndDeletes) {
  IndexCache cache;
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
        const auto hits = retrieve(cache, test_store(), course, n % 2 ? "alpha" : "学习", 5);
        for (const ChunkHit& h : hits) {
          if (h.text.find(n % 2 ? "alpha" : "学习") == std::string::npos || !h.score) ++bad;
        }
        if (hits.size() > 5) ++bad;
        // Every published index is whole: the 20 first chunks and those added so far.
        if (const auto index = cached_index(cache, course)) {
          if (index->N() < 20 || index->search("beta", 100).size() != 20) ++bad;
        }
        ++n;
      }
    });
  }
  std::thread builder([&] {
    for (int i = 0; i < 30; ++i) {
      add_chunk(courses[i % 2], "alpha gamma " + std::to_string(i), "ch2", 100 + i);
      build_index(cache, test_store(), courses[i % 2]);
    }
  });
  std::thread dropper([&] {
    for (int i = 0; i < 60; ++i) {
      drop_index(cache, courses[i % 2]);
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
    build_index(cache, test_store(), c);
    EXPECT_EQ(cached_index(cache, c)->N(), 35u);
  }
}

}  // namespace
}  // namespace tessaro::retrieval
