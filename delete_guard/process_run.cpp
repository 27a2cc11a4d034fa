/*
 * Starts a program with posix_spawn, collects its two output streams through pipes and waits for
 * its end, all under one deadline. run_captured sets up the descriptors and signals, drain reads
 * until both pipes close, and wait_until then polls for the exit. When the deadline passes or
 * reading fails, the child is killed and reaped before the exception leaves, so no zombie stays
 * behind. The parent must close its write ends before draining, or the end of output would never
 * be seen.
 */
#include "delete_guard/process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace tessaro::guard {
namespace {

// Reads errno, so it has to be called right after the failed call.
[[noreturn]] void throw_sys(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Index 0 is the read end and 1 the write end; -1 marks an end already closed. Close-on-exec keeps
// these descriptors out of programs that other threads start in the meantime.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) throw_sys("pipe");
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The pointers lead into the strings of `v`, which must stay alive and unchanged until the spawn
// call returns. The closing null is the end mark that argv and envp arrays need.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string command_text(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

// Whole seconds print without a fraction: 5000 ms gives "5", 1500 ms gives "1.5" and 300 ms gives
// "0.3".
std::string seconds_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(limit.count()) / 1000.0);
  return buf;
}

// Reads both pipes until both are closed or the deadline passes; false on time-out.
bool drain(Pipe& out, Pipe& err, RunResult& r, std::chrono::steady_clock::time_point deadline) {
  char buf[4096];
  // Both pipes are read in one loop because a child that fills one of them blocks until it is
  // emptied. Reading them one after the other could leave both processes waiting.
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    // The wait is at most 1000 ms, which also keeps the value within int for a very long limit.
    // The loop then works out the time left again. A closed pipe has descriptor -1, which poll
    // skips.
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_sys("poll");
    }
    Pipe* pipes[2] = {&out, &err};
    std::string* sinks[2] = {&r.out, &r.err};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        // Zero bytes mean that the write ends are closed. A read error other than EINTR is treated
        // the same way and ends that stream with what has been collected so far.
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        pipes[i]->close_end(0);
      }
    }
  }
  return true;
}

// Exit codes are 0 to 255, so a negative number can stand for a signal: exit 7 gives 7, and an end
// by SIGTERM (15) gives -15.
int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return -WTERMSIG(st);
  return -1;
}

// Blocks without a limit, so it is used just after SIGKILL has been sent.
int wait_status(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) throw_sys("waitpid");
  }
  return decode_status(st);
}

// The child's status once it ends before the deadline; nullopt when it is still running.
std::optional<int> wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int st = 0;
    pid_t got = ::waitpid(pid, &st, WNOHANG);
    if (got == pid) return decode_status(st);
    if (got < 0 && errno != EINTR) throw_sys("waitpid");
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    ::usleep(2000);
  }
}

}  // namespace

RunResult run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                       const std::optional<std::vector<std::string>>& env) {
  if (argv.empty() || argv[0].empty()) throw StartError(std::make_error_code(std::errc::no_such_file_or_directory), "");
  Pipe out, err;
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copy, so 1 and 2 stay open in the new program. File actions
  // run in the order added, so closing everything from 3 upwards has to come last.
  posix_spawn_file_actions_adddup2(&setup.actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err.fd[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The child starts with default signal handling and an empty signal mask.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  // Without these flags the mask and the default set stored above would be ignored.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp;
  if (env) envp = c_strings(*env);
  char** envv = env ? envp.data() : environ;
  pid_t pid = 0;
  // The search uses the PATH of this process, even when `env` brings a different one for the
  // child.
  bool search = argv[0].find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), envv)
                  : ::posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), envv);
  // The spawn functions return the error number instead of setting errno.
  if (rc != 0) throw StartError(std::error_code(rc, std::generic_category()), argv[0]);
  // As long as this process held a write end, the pipe would not report its end even after the
  // child had finished.
  out.close_end(1);
  err.close_end(1);

  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<int> status;
  try {
    // A program may close its output and go on running: the limit covers both.
    if (drain(out, err, r, deadline)) status = wait_until(pid, deadline);
  } catch (...) {
    ::kill(pid, SIGKILL);
    wait_status(pid);
    throw;
  }
  // Reached when either the output was not closed in time or the program was still running at the
  // deadline. Output captured so far is dropped with `r`.
  if (!status) {
    ::kill(pid, SIGKILL);
    wait_status(pid);
    throw TimeLimitError("Command '" + command_text(argv) + "' timed out after " + seconds_text(limit) + " seconds");
  }
  r.status = *status;
  return r;
}

std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
  std::vector<std::string> env;
  std::string prefix = name + "=";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // The prefix includes "=", so setting PATH leaves a variable such as PATH_INFO alone. Existing
    // entries of that name are left out and the new one is added at the end, so the name appears
    // once.
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  }
  env.push_back(prefix + value);
  return env;
}

}  // namespace tessaro::guard
