#pragma once
// Building the indexes of the courses a learner is likely to come back to, in the
// background after start-up, so that their first turn finds the index in place.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "server/retrieval/chunk_rows.h"
#include "server/retrieval/index_cache.h"
#include "server/store/db.h"

namespace tessaro::retrieval {

// How many chunks the warm-up indexes at most, over all courses. An index holds about
// 2 MiB per 1,000 chunks of English text, about 8 MiB per 1,000 of Chinese.
inline constexpr std::int64_t WARM_CHUNK_CAP = 200000;
// And how much memory the cache may hold before the warm-up stops: 200,000 chunks of
// Chinese would be about 1.6 GiB, too much to take for courses that may not be opened.
// Courses built on first use are not bound by it.
inline constexpr std::size_t WARM_MEMORY_CAP = std::size_t{512} << 20;

// The most recently used course is built before the server takes requests up to this
// many chunks (about a quarter of a second on one core's worth of spare machine), so
// that the first turn after a restart finds its index in place: the learner most often
// comes back to the course of the last lesson, and a turn sent at once would otherwise
// wait for the whole build. A bigger course is left to the background warm-up, which
// would hold the start up too long.
inline constexpr std::int64_t WARM_FIRST_CAP = 20000;

struct WarmLimits {
  std::int64_t chunks = WARM_CHUNK_CAP;
  std::size_t memory = WARM_MEMORY_CAP;
};

// The courses to warm, in the order given (most recently used first): each course whose
// chunks still fit under `cap` with those of the courses taken before it. A course that
// would pass the cap is left out and smaller ones after it may still come in, so one big
// course does not keep the rest cold.
std::vector<std::string> warm_plan(const std::vector<CourseSize>& courses, std::int64_t cap);

// Builds into `cache` the indexes of the plan (under `limits.chunks`) over the store's courses, one
// course at a time on the calling thread, until done, until the cache holds
// `limits.memory` bytes or more, or until `stop` is requested (both checked between
// courses).
// Courses that have an entry already are left as they are, and a course whose build is
// under way is waited for, not built twice. A build that a request takes over (see
// warm_index) or that fails is skipped: the request builds, or meets the failure and
// reports it.
void warm_indexes(IndexCache& cache, const store::Store& store, WarmLimits limits, std::stop_token stop);

// Builds into `cache`, on the calling thread at its priority and with every core the
// build uses, the index of the most recently used course when it has at most `cap`
// chunks. Gives that course's id, or nothing when no course was built (none, too big,
// or the build failed: the course's first turn builds it, or meets the failure).
std::optional<std::string> warm_first(IndexCache& cache, const store::Store& store, std::int64_t cap = WARM_FIRST_CAP);

// Runs warm_indexes on a thread of its own at the lowest scheduling priority, so that
// requests go first; the thread stops after the course it is building when the returned
// handle is destroyed or asked to stop. REQUIRES: `cache` and `store` outlive the thread.
std::jthread start_warm_up(IndexCache& cache, const store::Store& store, WarmLimits limits = {});

}  // namespace tessaro::retrieval
