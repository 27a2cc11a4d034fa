/*
 * Passes a bundle path from a second launcher process to the one already running, over a loopback
 * TCP connection. open_handoff starts listening and then publishes the port and a fresh secret in
 * the port file. hand_off reads that file, connects, sends the secret and the path as two lines
 * and waits for "ok". Nothing runs in the background: the running launcher has to call
 * take_handoffs regularly to answer, and close_handoff at the end.
 */
#include "launcher/handoff.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <sstream>

#include "common/fd_io.h"
#include "launcher/instance_lock.h"

namespace fs = std::filesystem;

namespace tessaro::launcher {

namespace {

constexpr std::size_t MAX_REQUEST = 64 * 1024;
constexpr int IO_TIMEOUT_MS = 2000;

// Four 32-bit draws, each zero-padded to eight hex digits, always give 32 characters. With no
// blank or line break among them, the secret survives both the port file and the line-based
// request.
std::string random_secret() {
  std::random_device device;
  std::string secret;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
    secret += part;
  }
  return secret;
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// Reads until `lines` line breaks have arrived (or the peer closed, or time ran out).
std::string read_lines(int fd, int lines) {
  std::string got;
  char buffer[4096];
  while (got.size() < MAX_REQUEST) {
    int seen = 0;
    for (char c : got) seen += c == '\n';
    if (seen >= lines) break;
    // The sockets passed in are blocking, so without this poll a silent peer would hold up recv
    // for good.
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, IO_TIMEOUT_MS);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

bool write_port_file(const fs::path& path, const std::string& content) {
  // Written beside and renamed, so that a reader never sees half of it.
  // A fresh file of our own, never one that was there (whose mode or owner could let
  // others read the secret): a leftover of an earlier process with our id goes first.
  fs::path part = path.string() + "." + std::to_string(::getpid());
  remove_instance_file(part);
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write_all(fd, content);
  // close comes first in the expression so that the descriptor is released even after a failed
  // write; its own failure counts as a failed write too.
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(part.c_str(), path.c_str()) == 0) return true;
  remove_instance_file(part);
  return false;
}

// "<port> <secret>" from a port file that belongs to us. Never waits: in a shared
// directory someone else's FIFO could lie in the file's place.
bool read_port_file(const fs::path& path, int& port, std::string& secret) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  std::string content;
  // The checks use the open descriptor, so they describe the very file that is read next, even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &info) == 0 && info.st_uid == ::getuid() && S_ISREG(info.st_mode)) {
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) content.assign(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::istringstream in(content);
  // Text such as "not a port file" already fails at the number. The range check keeps the port
  // from wrapping in the 16-bit cast in loopback().
  return static_cast<bool>(in >> port >> secret) && port > 0 && port < 65536;
}

}  // namespace

std::optional<HandoffListener> open_handoff(const fs::path& port_file) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  // Port 0 lets the kernel pick a free one; getsockname below then puts the real number into addr.
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  HandoffListener listener{fd, random_secret(), port_file};
  // Written only after listen has succeeded, so whoever reads the file can connect at once.
  if (!write_port_file(port_file, std::to_string(ntohs(addr.sin_port)) + " " + listener.secret + "\n")) {
    ::close(fd);
    return std::nullopt;
  }
  return listener;
}

std::vector<std::string> take_handoffs(HandoffListener& listener) {
  std::vector<std::string> bundles;
  if (listener.fd < 0) return bundles;
  for (;;) {
    int client = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: nobody else waiting
    }
    std::string request = read_lines(client, 2);
    std::size_t first = request.find('\n');
    std::size_t second = first == std::string::npos ? first : request.find('\n', first + 1);
    // For a 32-character secret and the path "/x", first is 32 and second is 35, which gives
    // substr(33, 2). An empty path has second at 33 and is refused. A refused sender gets no
    // reply, only a closed connection.
    if (second != std::string::npos && request.compare(0, first, listener.secret) == 0 &&
        first == listener.secret.size() && second > first + 1) {
      bundles.push_back(request.substr(first + 1, second - first - 1));
      send_all(client, "ok\n");
    }
    ::close(client);
  }
  return bundles;
}

void close_handoff(HandoffListener& listener) {
  if (listener.fd < 0) return;
  ::close(listener.fd);
  // Makes a second close do nothing and lets take_handoffs return empty from now on.
  listener.fd = -1;
  remove_instance_file(listener.port_file);
}

bool hand_off(const fs::path& port_file, const std::string& bundle) {
  // A line break ends the path in the request, so "/a\n/b" would arrive as "/a".
  if (bundle.empty() || bundle.find('\n') != std::string::npos) return false;
  int port = 0;
  std::string secret;
  if (!read_port_file(port_file, port, secret)) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            send_all(fd, secret + "\n" + bundle + "\n") && read_lines(fd, 1) == "ok\n";
  ::close(fd);
  return ok;
}

}  // namespace tessaro::launcher
