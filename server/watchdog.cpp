/*
 * Ends the process once its parent has changed, polling from a background thread.
 */
#include "server/watchdog.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tessaro::app {

void watch_parent(long long parent_pid) {
  std::thread t([parent_pid] {
    pthread_setname_np(pthread_self(), "parent-watchdog");
    while (static_cast<long long>(::getppid()) == parent_pid) std::this_thread::sleep_for(std::chrono::seconds(2));
    ::_exit(0);
  });
  // Destroying a joinable std::thread on return would call std::terminate.
  t.detach();
}

}  // namespace tessaro::app
