#pragma once
// Time limits for MuPDF work. MuPDF checks a cookie's `abort` flag as it interprets a
// page and stops soon after it is set; a deadline thread sets the flags of the cookies
// whose time is up.
//
// One thread for all, not a timer thread per render: arming costs a lock and a map entry
// instead of a thread start and join with a stack of its own, however many renders run.
#include <mupdf/fitz.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tessaro::library {

// How long the work on one page may take before it is stopped.
inline constexpr std::chrono::milliseconds kPageTimeLimit{10000};

// The thread that sets the flags of the cookies armed with it. Thread-safe; the thread
// starts on first use and ends with the object (the server's lives as long as the
// process, beside the open documents: pdf_pool.h).
class Deadlines {
 public:
  Deadlines() = default;
  ~Deadlines();
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;

 private:
  friend class CookieDeadline;
  using Clock = std::chrono::steady_clock;
  struct Entry {
    Clock::time_point when;
    fz_cookie* cookie;
    bool fired;
  };
  unsigned long long arm(fz_cookie& cookie, Clock::time_point when);
  void disarm(unsigned long long id);
  void run(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::map<unsigned long long, Entry> armed_;  // guarded by mu_
  unsigned long long last_id_ = 0;             // guarded by mu_
  std::jthread thread_;                        // started under mu_ by the first arm
};

// Arms a deadline for `cookie` with `deadlines` while the object lives: once `limit` has
// passed, the deadline thread sets cookie.abort to 1 (at once when `limit` is zero or
// less). After the destructor has returned the cookie is never touched again.
// REQUIRES: the cookie and `deadlines` outlive the object.
class CookieDeadline {
 public:
  CookieDeadline(Deadlines& deadlines, fz_cookie& cookie, std::chrono::milliseconds limit);
  ~CookieDeadline();
  CookieDeadline(const CookieDeadline&) = delete;
  CookieDeadline& operator=(const CookieDeadline&) = delete;

 private:
  Deadlines& deadlines_;
  unsigned long long id_;
};

// Whether the cookie's abort flag is set (read as the deadline thread writes it).
bool aborted(fz_cookie& cookie);

}  // namespace tessaro::library
