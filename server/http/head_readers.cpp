#include "server/http/head_readers.h"

#include <sys/socket.h>
#include <unistd.h>

namespace tessaro::http {

void HeadReaders::enter(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_[fd] = Entry{next_++, false};
}

bool HeadReaders::leave(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(fd);
  if (it == entries_.end()) return true;
  if (it->second.shed) return false;
  entries_.erase(it);
  return true;
}

void HeadReaders::close(int fd) {
  std::unique_lock<std::mutex> lock(mu_);
  auto it = entries_.find(fd);
  if (it == entries_.end()) {
    lock.unlock();  // unregistered: no shut-down can be aimed at it
    ::close(fd);
    return;
  }
  const bool was_shed = it->second.shed;
  entries_.erase(it);
  ::close(fd);  // under the lock: the number may be reused as soon as it is closed
  if (was_shed && --shed_open_ == 0) closed_.notify_all();
}

bool HeadReaders::shed_oldest() {
  std::lock_guard<std::mutex> lock(mu_);
  if (shed_open_ > 0) return true;
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it)  // none is shed yet
    if (oldest == entries_.end() || it->second.since < oldest->second.since) oldest = it;
  if (oldest == entries_.end()) return false;
  ::shutdown(oldest->first, SHUT_RDWR);
  oldest->second.shed = true;
  ++shed_open_;
  return true;
}

void HeadReaders::wait_shed_closed(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  closed_.wait_for(lock, timeout, [this] { return shed_open_ == 0; });
}

}  // namespace tessaro::http
