/*
 * Writes all of a byte sequence to a descriptor through one shared loop that resumes after short
 * writes and signals; the two public functions differ only in the system call.
 */
#include "common/fd_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tessaro {
namespace {

template <class Put>
bool put_all(std::string_view bytes, Put put) {
  while (!bytes.empty()) {
    const ssize_t n = put(bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so callers would otherwise read a stale one.
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  return put_all(bytes, [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

bool send_all(int fd, std::string_view bytes) {
  // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a SIGPIPE that could end the
  // process.
  return put_all(bytes, [fd](std::string_view rest) { return ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL); });
}

}  // namespace tessaro
