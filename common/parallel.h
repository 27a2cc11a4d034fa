#pragma once
// Fanning work out to threads.
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaro {

// The hardware threads of the machine, at least 1 (the standard library may say 0).
inline unsigned hardware_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// Runs job(0) .. job(n - 1) at once: job(0) on the calling thread once the others have
// started, each of the others on a thread of its own. When the system gives no more
// threads, the calling thread runs the jobs left over first. Returns when all have
// finished, rethrowing the failure of the lowest-numbered job that failed; the others'
// failures are dropped. Nothing runs when n is 0.
template <class Job>
void run_parallel(std::size_t n, Job job) {
  if (n == 0) return;
  std::vector<std::exception_ptr> errors(n);
  auto guarded = [&](std::size_t i) {
    try {
      job(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(n - 1);
  std::size_t started = 1;
  try {
    for (; started < n; ++started) threads.emplace_back(guarded, started);
  } catch (const std::system_error&) {
    // No more threads to be had: the calling thread does the rest.
  }
  for (std::size_t i = started; i < n; ++i) guarded(i);
  guarded(0);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace tessaro
