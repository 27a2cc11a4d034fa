#pragma once
// The threads that serve connections: each connection is served from its accept to its
// close by one thread of its own, never queued behind another. Threads without a
// connection wait in accept() on the listening socket themselves, so a new connection
// wakes the thread that serves it, with no hand-over between threads. When the last of
// them takes a connection it starts another before it serves, which starts one more for
// each connection already queued behind it, so that a burst is not served one thread
// start after the other and the first connection does not wait for them all.
//
// A thread that has finished its connection goes back to accept() instead of ending,
// because starting and ending a thread (its stack mapped, then released with a TLB flush
// on every CPU) costs more than a short request. So the pool grows to the number of
// connections open at once and keeps those threads. One that has waited `idle_time`
// without a connection ends, unless it is the last one waiting; as the kernel hands
// connections to waiting threads in turn, the threads of a burst end once fewer
// connections than threads arrive in that time. Threads keep the default stack: they are
// started seldom, and deep work runs on them (ingestion, the JSON reader's nesting).
//
// Thread-safe.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tessaro::http {

class ConnectionThreads {
 public:
  using Serve = std::function<void(int fd)>;
  // `serve` gets every accepted connection and must not throw; `out_of_descriptors` is
  // called when accept() fails for want of a descriptor or a new thread cannot be
  // started, and should make room or wait.
  ConnectionThreads(int listen_fd, Serve serve, std::function<void()> out_of_descriptors,
                    std::chrono::milliseconds idle_time);

  // Accepts and serves on the calling thread and on as many more as connections need,
  // until the listening socket is shut down; returns when every thread has ended.
  void run();
  // Threads alive now, idle or serving.
  int threads() const;

 private:
  // Accepts and serves until the listening socket is shut down or, unless `runner`, the
  // thread has been idle too long.
  void work(bool runner);
  // Starts `n` threads, each of which first starts `then` more.
  void start_threads(int n, int then);

  int listen_fd_;
  Serve serve_;
  std::function<void()> out_of_descriptors_;
  std::atomic<int> waiting_{0};  // threads in accept() or about to be
  mutable std::mutex mu_;
  std::condition_variable ended_;
  int threads_ = 0;  // guarded by mu_
};

}  // namespace tessaro::http
