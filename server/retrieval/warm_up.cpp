#include "server/retrieval/warm_up.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>

#include "server/retrieval/index_cache.h"

namespace tessaro::retrieval {

std::vector<std::string> warm_plan(const std::vector<CourseSize>& courses, std::int64_t cap) {
  std::vector<std::string> plan;
  std::int64_t total = 0;
  for (const CourseSize& c : courses) {
    if (c.chunks > cap - total) continue;
    total += c.chunks;
    plan.push_back(c.course_id);
  }
  return plan;
}

void warm_indexes(IndexCache& cache, const store::Store& store, WarmLimits limits, std::stop_token stop) {
  std::vector<std::string> plan;
  try {
    store::Db db(store);
    plan = warm_plan(courses_by_recent_use(db), limits.chunks);
  } catch (const std::exception&) {
    return;  // nothing warmed: every course builds on its first use, as without warm-up
  }
  for (const std::string& course_id : plan) {
    if (stop.stop_requested() || cache_memory_bytes(cache) >= limits.memory) return;
    try {
      warm_index(cache, store, course_id);
    } catch (const std::exception&) {
    }
  }
}

std::optional<std::string> warm_first(IndexCache& cache, const store::Store& store, std::int64_t cap) {
  try {
    std::vector<CourseSize> courses;
    {
      store::Db db(store);
      courses = courses_by_recent_use(db);
    }
    if (courses.empty() || courses.front().chunks > cap) return std::nullopt;
    ensure_index(cache, store, courses.front().course_id);
    return courses.front().course_id;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::jthread start_warm_up(IndexCache& cache, const store::Store& store, WarmLimits limits) {
  return std::jthread([&cache, &store, limits](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "index-warm-up");
    // Nice applies per thread on Linux and passes to the threads a build fans out to.
    // Failing leaves the thread at normal priority, which only costs answers time.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    warm_indexes(cache, store, limits, stop);
  });
}

}  // namespace tessaro::retrieval
