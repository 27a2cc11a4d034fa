#pragma once
// Time limits for MuPDF work. MuPDF checks a cookie's `abort` flag as it interprets a
// page and stops soon after it is set; one shared deadline thread sets the flags
// of the cookies whose time is up.
//
// One thread for all, not a timer thread per render: arming costs a lock and a map entry
// instead of a thread start and join with a stack of its own, however many renders run.
#include <mupdf/fitz.h>

#include <chrono>

namespace tessaro::library {

// How long the work on one page may take before it is stopped.
inline constexpr std::chrono::milliseconds kPageTimeLimit{10000};

// Arms a deadline for `cookie` while the object lives: once `limit` has passed, the
// deadline thread sets cookie.abort to 1 (at once when `limit` is zero or less). After
// the destructor has returned the cookie is never touched again.
// REQUIRES: the cookie outlives the object. Thread-safe; the thread starts on first use,
// runs for the rest of the process and never keeps it from ending.
class CookieDeadline {
 public:
  CookieDeadline(fz_cookie& cookie, std::chrono::milliseconds limit);
  ~CookieDeadline();
  CookieDeadline(const CookieDeadline&) = delete;
  CookieDeadline& operator=(const CookieDeadline&) = delete;

 private:
  unsigned long long id_;
};

// Whether the cookie's abort flag is set (read as the deadline thread writes it).
bool aborted(fz_cookie& cookie);

}  // namespace tessaro::library
