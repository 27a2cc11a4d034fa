#include "server/library/cookie_deadline.h"

#include <algorithm>
#include <atomic>

namespace tessaro::library {
namespace {

// MuPDF reads the flag without synchronisation while it works; our side at least
// writes and reads it atomically.
void set_abort(fz_cookie& cookie) { std::atomic_ref<int>(cookie.abort).store(1, std::memory_order_relaxed); }

}  // namespace

// thread_ ends first (members end in reverse): asked to stop, it wakes and is joined.
Deadlines::~Deadlines() = default;

unsigned long long Deadlines::arm(fz_cookie& cookie, Clock::time_point when) {
  std::lock_guard lock(mu_);
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  const unsigned long long id = ++last_id_;
  armed_.emplace(id, Entry{when, &cookie, false});
  wake_.notify_one();
  return id;
}

void Deadlines::disarm(unsigned long long id) {
  std::lock_guard lock(mu_);
  armed_.erase(id);
}

// Sleeps until the earliest deadline not yet passed, or until a new one is armed.
void Deadlines::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (auto& [id, e] : armed_) {
      if (e.fired) continue;
      if (e.when <= now) {
        set_abort(*e.cookie);
        e.fired = true;
      } else {
        next = std::min(next, e.when);
      }
    }
    if (next == Clock::time_point::max())
      wake_.wait(lock, stop, [] { return false; });
    else
      wake_.wait_until(lock, stop, next, [] { return false; });
  }
}

CookieDeadline::CookieDeadline(Deadlines& deadlines, fz_cookie& cookie, std::chrono::milliseconds limit)
    : deadlines_(deadlines), id_(0) {
  if (limit <= std::chrono::milliseconds::zero()) {
    set_abort(cookie);
    return;
  }
  id_ = deadlines_.arm(cookie, std::chrono::steady_clock::now() + limit);
}

CookieDeadline::~CookieDeadline() {
  if (id_) deadlines_.disarm(id_);
}

bool aborted(fz_cookie& cookie) { return std::atomic_ref<int>(cookie.abort).load(std::memory_order_relaxed) != 0; }

}  // namespace tessaro::library
