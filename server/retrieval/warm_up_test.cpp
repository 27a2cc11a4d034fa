#include "server/retrieval/warm_up.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "server/retrieval/build_probe.h"
#include "server/retrieval/chunk_rows.h"
#include "server/retrieval/index_cache.h"
#include "tests/support/temp_db.h"

namespace tessaro::retrieval {
namespace {

using tessaro::testing::TempDb;
using testing::BuildProbe;

void add_course(const store::Store& s, const std::string& id, const Json& created_at, int chunks = 0) {
  store::Db db(s);
  db.run("INSERT INTO courses (id, name, created_at) VALUES (?, ?, ?)", id, "c", created_at);
  for (int i = 0; i < chunks; ++i)
    db.run("INSERT INTO chunks (course_id, resource_id, text) VALUES (?, 'r', ?)", id,
           "alpha " + std::to_string(i));
  db.commit();
}

std::vector<std::string> ids(const std::vector<CourseSize>& courses) {
  std::vector<std::string> out;
  for (const CourseSize& c : courses) out.push_back(c.course_id);
  return out;
}

// Each kind of use counts, the latest one decides, and rows of courses that are gone
// are no course.
TEST(WarmUp, CoursesByRecentUse) {
  TempDb t;
  add_course(t.store(), "by-session", "2024-01-01 08:00:00");
  add_course(t.store(), "by-practice", "2024-02-01 08:00:00");
  add_course(t.store(), "by-resource", "2024-03-01 08:00:00", 2);
  add_course(t.store(), "created-d", "2024-03-04 08:00:00");
  add_course(t.store(), "created-c", "2024-03-04 08:00:00");  // a tie: by id
  add_course(t.store(), "old-session", "2024-01-02 08:00:00");
  add_course(t.store(), "no-time", nullptr, 1);
  {
    store::Db db(t.store());
    db.run("INSERT INTO sessions (id, course_id, created_at, updated_at) VALUES "
           "('s1', 'by-session', '2024-01-01 09:00:00', '2024-03-05 08:00:00'),"
           "('s2', 'old-session', '2023-12-01 08:00:00', '2023-12-02 08:00:00'),"
           "('s3', 'gone', '2025-01-01 08:00:00', '2025-01-01 08:00:00')");
    db.run("INSERT INTO practice (id, course_id, created_at) VALUES ('p1', 'by-practice', '2024-03-06 08:00:00')");
    db.run("INSERT INTO resources (id, course_id, added_at) VALUES ('r1', 'by-resource', '2024-03-07 08:00:00')");
    db.commit();
  }
  store::Db db(t.store());
  const std::vector<CourseSize> got = courses_by_recent_use(db);
  const std::vector<std::string> want = {"by-resource", "by-practice", "by-session", "created-c",
                                         "created-d", "old-session", "no-time"};
  EXPECT_EQ(ids(got), want);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].chunks, 2);
  EXPECT_EQ(got[1].chunks, 0);
  EXPECT_EQ(got[6].chunks, 1);
}

TEST(WarmUp, PlanKeepsWithinTheCap) {
  const struct {
    std::vector<std::int64_t> sizes;  // most recent first; course i is named "c" + i
    std::int64_t cap;
    std::vector<std::string> plan;
  } cases[] = {
      {{}, 150, {}},
      {{100, 50}, 150, {"c0", "c1"}},        // exactly the cap
      {{100, 51}, 150, {"c0"}},              // one over
      {{200, 100, 50}, 150, {"c1", "c2"}},   // a course over the cap keeps no others out
      {{0, 150, 1}, 150, {"c0", "c1"}},
      {{151}, 150, {}},
  };
  for (const auto& c : cases) {
    std::vector<CourseSize> courses;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) courses.push_back({"c" + std::to_string(i), c.sizes[i]});
    EXPECT_EQ(warm_plan(courses, c.cap), c.plan) << "cap " << c.cap;
  }
}

TEST(WarmUp, BuildsThePlannedCoursesUnlessStopped) {
  IndexCache cache;
  TempDb t;
  const std::string big = store::uid(), small = store::uid(), left_out = store::uid();
  add_course(t.store(), left_out, "2024-01-01 08:00:00", 2);
  add_course(t.store(), small, "2024-01-02 08:00:00", 1);
  add_course(t.store(), big, "2024-01-03 08:00:00", 3);

  std::stop_source stopped;
  stopped.request_stop();
  warm_indexes(cache, t.store(), {.chunks = 4}, stopped.get_token());
  for (const std::string& c : {big, small, left_out}) EXPECT_EQ(cached_index(cache, c), nullptr);

  warm_indexes(cache, t.store(), {.chunks = 4}, {});
  ASSERT_NE(cached_index(cache, big), nullptr);
  EXPECT_EQ(cached_index(cache, big)->N(), 3u);
  ASSERT_NE(cached_index(cache, small), nullptr);
  EXPECT_EQ(cached_index(cache, small)->N(), 1u);
  EXPECT_EQ(cached_index(cache, left_out), nullptr);
}

// The memory bound is checked between courses: the first course is built, and once the
// cache holds more than the bound nothing further is.
TEST(WarmUp, StopsOnceTheCacheHoldsItsMemoryBound) {
  IndexCache cache;
  TempDb t;
  const std::string newest = store::uid(), older = store::uid();
  add_course(t.store(), older, "2024-01-01 08:00:00", 1);
  add_course(t.store(), newest, "2024-01-02 08:00:00", 1);
  warm_indexes(cache, t.store(), {.memory = cache_memory_bytes(cache) + 1}, {});
  EXPECT_NE(cached_index(cache, newest), nullptr);
  EXPECT_EQ(cached_index(cache, older), nullptr);
}

// Before the server listens, the course used last is built, and it alone; one above the
// cap is left to the background warm-up, and nothing is built where there is no course.
TEST(WarmUp, FirstBuildsTheCourseUsedLastWithinTheCap) {
  TempDb t;
  add_course(t.store(), "older", "2024-01-01 08:00:00", 3);
  add_course(t.store(), "newest", "2024-02-01 08:00:00", 5);
  {
    IndexCache cache;
    EXPECT_EQ(warm_first(cache, t.store(), 5), "newest");
    ASSERT_NE(cached_index(cache, "newest"), nullptr);
    EXPECT_EQ(cached_index(cache, "newest")->N(), 5u);
    EXPECT_EQ(cached_index(cache, "older"), nullptr);
  }
  {
    IndexCache cache;
    EXPECT_EQ(warm_first(cache, t.store(), 4), std::nullopt);
    EXPECT_EQ(cached_index(cache, "newest"), nullptr);
  }
  TempDb empty;
  IndexCache cache;
  EXPECT_EQ(warm_first(cache, empty.store()), std::nullopt);
}

// The background thread runs niced. A request for the course it is building does not
// wait for that low-priority build: it builds at its own priority, and the warm-up's
// build, held here after its read, stops without publishing.
TEST(WarmUp, ARequestTakesOverTheCourseTheWarmUpIsBuilding) {
  IndexCache cache;
  TempDb t;
  const std::string course = store::uid();
  add_course(t.store(), course, "2024-01-01 08:00:00", 2);
  BuildProbe probe(cache, course, {1});
  std::jthread warm = start_warm_up(cache, t.store());
  probe.await(BuildStep::read, course, 1);
  EXPECT_GT(probe.last_read_nice(), 0);
  EXPECT_EQ(retrieve(cache, t.store(), course, "alpha").size(), 2u);
  const auto published = cached_index(cache, course);
  ASSERT_NE(published, nullptr);
  probe.release(1);
  warm.join();
  EXPECT_FALSE(probe.timed_out());  // the request did not wait for the held build
  EXPECT_EQ(probe.count(BuildStep::read, course), 2);
  EXPECT_EQ(probe.count(BuildStep::joined, course), 0);
  EXPECT_EQ(cached_index(cache, course), published);
}

}  // namespace
}  // namespace tessaro::retrieval
