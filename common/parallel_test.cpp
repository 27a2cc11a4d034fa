/*
 * Checks run_parallel from the outside: each job index runs once, job 0 stays on the caller's
 * thread, and a failure surfaces only after the other jobs are done.
 */
#include "common/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessaro {
namespace {

TEST(RunParallel, EveryJobOnceTheFirstOnTheCallingThread) {
  for (std::size_t n : {0, 1, 2, 7}) {
    std::vector<std::atomic<int>> runs(n);
    std::thread::id first;
    run_parallel(n, [&](std::size_t i) {
      // Atomic counters, since jobs on several threads write to the vector; `first` can be plain
      // because job 0 alone sets it.
      ++runs[i];
      if (i == 0) first = std::this_thread::get_id();
    });
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i], 1) << n << " jobs, job " << i;
    if (n > 0) {
      EXPECT_EQ(first, std::this_thread::get_id());
    }
  }
}

TEST(RunParallel, LowestFailureAfterAllHaveFinished) {
  std::atomic<int> finished{0};
  try {
    run_parallel(6, [&](std::size_t i) {
      // Counted before the throw, so the two failing jobs are included in the final 6.
      ++finished;
      if (i == 2 || i == 4) throw std::runtime_error("job " + std::to_string(i));
    });
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 2");
  }
  EXPECT_EQ(finished, 6);
}

TEST(RunParallel, FailureOfTheCallingThreadsJob) {
  EXPECT_THROW(run_parallel(3, [](std::size_t i) {
                 if (i == 0) throw std::logic_error("first");
               }),
               std::logic_error);
}

}  // namespace
}  // namespace tessaro
