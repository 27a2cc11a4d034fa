/*
 * Keeps a mutex-guarded table, keyed by descriptor, of connections still receiving a request, and
 * picks one to shut down when room is needed. leave() drops an entry unless it is marked shed; a
 * marked one stays until close(), which also wakes wait_shed_closed(). Since shed_oldest() picks
 * nobody while shed_open_ is above zero, that count is at most one.
 */
#include "server/http/head_readers.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace tessaro::http {

void HeadReaders::enter(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_[fd] = Entry{next_++, false, false, {}, 0};
}

bool HeadReaders::leave(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(fd);
  if (it == entries_.end()) return true;
  if (it->second.shed) return false;
  entries_.erase(it);
  return true;
}

bool HeadReaders::enter_body(int fd, Clock::time_point since) {
  std::lock_guard<std::mutex> lock(mu_);
  // An entry left from the head stage is kept, shed mark included. next_ advances even then, but
  // only the order of the numbers matters.
  auto [it, fresh] = entries_.try_emplace(fd, Entry{next_++, false, false, {}, 0});
  if (!fresh && it->second.shed) return false;
  it->second.body = true;
  it->second.body_since = since;
  return true;
}

void HeadReaders::body_received(int fd, std::uint64_t received) {
  std::lock_guard<std::mutex> lock(mu_);
  // `received` is a running total that replaces the last one, not an increment.
  if (auto it = entries_.find(fd); it != entries_.end()) it->second.received = received;
}

void HeadReaders::close(int fd) {
  std::unique_lock<std::mutex> lock(mu_);
  auto it = entries_.find(fd);
  if (it == entries_.end()) {
    lock.unlock();  // unregistered: no shut-down can be aimed at it
    ::close(fd);
    return;
  }
  // Read before the erase, which invalidates the iterator.
  const bool was_shed = it->second.shed;
  entries_.erase(it);
  ::close(fd);  // under the lock: the number may be reused as soon as it is closed
  if (was_shed && --shed_open_ == 0) closed_.notify_all();
}

// The caller holds mu_.
void HeadReaders::shed(std::unordered_map<int, Entry>::iterator it) {
  ::shutdown(it->first, SHUT_RDWR);
  it->second.shed = true;
  ++shed_open_;
}

bool HeadReaders::shed_oldest() {
  std::lock_guard<std::mutex> lock(mu_);
  if (shed_open_ > 0) return true;
  const Clock::time_point now = Clock::now();
  // Over a second at least: in its first moments any body would look fast.
  const auto rate = [&](const Entry& e) {
    // 3000 bytes after 0.1 s count as 3000 per second, not 30000; after 2 s, as 1500.
    const double seconds = std::max(1.0, std::chrono::duration<double>(now - e.body_since).count());
    return static_cast<double>(e.received) / seconds;
  };
  auto slowest = entries_.end(), oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {  // none is shed yet
    if (it->second.body) {
      if (slowest == entries_.end() || rate(it->second) < rate(slowest->second)) slowest = it;
    } else if (oldest == entries_.end() || it->second.since < oldest->second.since) {
      oldest = it;
    }
  }
  // 100 bytes in 2 s is 50 per second, below 65536, so that body goes first.
  if (slowest != entries_.end() && rate(slowest->second) < kMinBodyRate) shed(slowest);
  else if (oldest != entries_.end()) shed(oldest);
  else if (slowest != entries_.end()) shed(slowest);
  else return false;
  return true;
}

void HeadReaders::wait_shed_closed(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns at once when nothing is shed; waiting releases mu_, so close() can get in.
  closed_.wait_for(lock, timeout, [this] { return shed_open_ == 0; });
}

}  // namespace tessaro::http
