/*
 * Turns stop signals into state that ordinary code can ask for: the handler keeps the first
 * signal's number and writes to a pipe. Nothing here drains the pipe, so after a signal it stays
 * readable and later waits on it end at once.
 */
#include "launcher/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace tessaro::launcher {

namespace {

volatile sig_atomic_t g_interrupted = 0;  // the first stop signal
int g_pipe[2] = {-1, -1};

// Runs between any two instructions, so it does only async-signal-safe work and restores errno for
// the code it interrupted. The pipe does not block: when it is full the byte is lost, but the pipe
// is readable already.
void on_stop_signal(int sig) {
  int saved = errno;
  if (!g_interrupted) g_interrupted = sig;
  if (g_pipe[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  }
  errno = saved;
}

}  // namespace

void install_interrupt_handler() {
  if (g_pipe[0] >= 0) return;
  // The pipe comes before the handlers, which write to it. Without a pipe the flag still works.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

bool interrupt_requested() { return g_interrupted != 0; }

int interrupt_signal() { return g_interrupted; }

int interrupt_fd() { return g_pipe[0]; }

void sleep_unless_interrupted(double seconds) {
  using clock = std::chrono::steady_clock;
  auto until = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    if (interrupt_requested()) throw Interrupted{};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
    if (left <= 0) return;
    // Without a pipe this waits on no descriptor; a signal still ends poll with EINTR, even under
    // SA_RESTART, and the loop sees the flag.
    pollfd fd{interrupt_fd(), POLLIN, 0};
    ::poll(&fd, fd.fd >= 0 ? 1 : 0, static_cast<int>(left));
  }
}

void die_of_interrupt() {
  // Death by a signal does not flush stdio, so buffered output must go out first.
  std::fflush(nullptr);
  ::signal(SIGINT, SIG_DFL);
  ::raise(SIGINT);
  // Reached only if the raise did not end the process; 130 is 128 + SIGINT (2), the shell's status
  // for it.
  std::_Exit(130);
}

}  // namespace tessaro::launcher
