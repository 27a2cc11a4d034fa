#include "server/library/cookie_deadline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tessaro::library {
namespace {

using Clock = std::chrono::steady_clock;

// MuPDF reads the flag without synchronisation while it works; our side at least
// writes and reads it atomically.
void set_abort(fz_cookie& cookie) { std::atomic_ref<int>(cookie.abort).store(1, std::memory_order_relaxed); }

class Deadlines {
 public:
  unsigned long long arm(fz_cookie& cookie, Clock::time_point when) {
    std::lock_guard lock(mu_);
    if (!started_) {
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    const unsigned long long id = ++last_id_;
    armed_.emplace(id, Entry{when, &cookie, false});
    wake_.notify_one();
    return id;
  }

  void disarm(unsigned long long id) {
    std::lock_guard lock(mu_);
    armed_.erase(id);
  }

 private:
  struct Entry {
    Clock::time_point when;
    fz_cookie* cookie;
    bool fired;
  };

  // Sleeps until the earliest deadline not yet passed, or until a new one is armed.
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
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
        wake_.wait(lock);
      else
        wake_.wait_until(lock, next);
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::map<unsigned long long, Entry> armed_;  // guarded by mu_
  unsigned long long last_id_ = 0;             // guarded by mu_
  bool started_ = false;                       // guarded by mu_
};

// Never destroyed: connection threads may still hold deadlines while the process ends,
// and the detached thread uses the object until then.
Deadlines& deadlines() {
  static Deadlines* d = new Deadlines;
  return *d;
}

}  // namespace

CookieDeadline::CookieDeadline(fz_cookie& cookie, std::chrono::milliseconds limit) : id_(0) {
  if (limit <= std::chrono::milliseconds::zero()) {
    set_abort(cookie);
    return;
  }
  id_ = deadlines().arm(cookie, Clock::now() + limit);
}

CookieDeadline::~CookieDeadline() {
  if (id_) deadlines().disarm(id_);
}

bool aborted(fz_cookie& cookie) { return std::atomic_ref<int>(cookie.abort).load(std::memory_order_relaxed) != 0; }

}  // namespace tessaro::library
