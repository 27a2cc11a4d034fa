#pragma once
// Test support: watches index builds through the cache's build hook. It counts each
// course's table reads and joins, holds chosen builds of one course right after their
// read until the test releases them, and can fail chosen builds there. A held build lets
// go by itself after a safety limit, so a build that waits where it must not shows as
// timed_out() instead of a hung test.
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "server/retrieval/index_cache.h"

namespace tessaro::retrieval::testing {

class BuildProbe {
 public:
  // Watches the builds of `cache`, which must outlive the probe. Reads of `course` are
  // numbered from 1 from the probe's making on.
  explicit BuildProbe(IndexCache& cache, std::string course = "", std::set<int> held = {}, std::set<int> failing = {})
      : cache_(cache), s_(std::make_shared<State>()) {
    s_->course = std::move(course);
    s_->held = std::move(held);
    s_->failing = std::move(failing);
    set_build_hook(cache_, [s = s_](BuildStep step, const std::string& c) { s->on(step, c); });
  }
  ~BuildProbe() {
    set_build_hook(cache_, nullptr);
    std::lock_guard l(s_->mu);
    s_->held.clear();
    s_->changed.notify_all();
  }
  BuildProbe(const BuildProbe&) = delete;
  BuildProbe& operator=(const BuildProbe&) = delete;

  void release(int read) {
    std::lock_guard l(s_->mu);
    s_->held.erase(read);
    s_->changed.notify_all();
  }
  // Waits until `course` has had `n` events of `step`.
  void await(BuildStep step, const std::string& course, int n) {
    std::unique_lock l(s_->mu);
    if (!s_->changed.wait_for(l, kLimit, [&] { return s_->counts[{step, course}] >= n; })) s_->timed_out = true;
  }
  int count(BuildStep step, const std::string& course) const {
    std::lock_guard l(s_->mu);
    return s_->counts[{step, course}];
  }
  bool timed_out() const {
    std::lock_guard l(s_->mu);
    return s_->timed_out;
  }
  // The nice value of the thread that made the latest read.
  int last_read_nice() const {
    std::lock_guard l(s_->mu);
    return s_->nice;
  }

 private:
  static constexpr std::chrono::seconds kLimit{30};

  struct State {
    mutable std::mutex mu;
    std::condition_variable changed;
    std::string course;
    std::set<int> held, failing;
    mutable std::map<std::pair<BuildStep, std::string>, int> counts;
    bool timed_out = false;
    int nice = 0;

    void on(BuildStep step, const std::string& c) {
      std::unique_lock l(mu);
      const int n = ++counts[{step, c}];
      if (step == BuildStep::read) nice = ::getpriority(PRIO_PROCESS, 0);
      changed.notify_all();
      if (step != BuildStep::read || c != course) return;
      if (!changed.wait_for(l, kLimit, [&] { return held.count(n) == 0; })) timed_out = true;
      if (failing.count(n)) throw std::runtime_error("the table cannot be read");
    }
  };
  IndexCache& cache_;
  std::shared_ptr<State> s_;
};

}  // namespace tessaro::retrieval::testing
