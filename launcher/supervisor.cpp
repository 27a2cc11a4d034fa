/*
 * Finds the server's command, runs it as a child process, waits until it answers over HTTP and
 * starts it again when it exits. start_and_wait does the first start, on a given port or on one
 * the server picks and reports through a file; after that each keep_alive call makes one check
 * without blocking, and stop_server ends the child. They share the child's record: once
 * wait_status is set, the process has been reaped and its id must be neither waited for nor
 * signalled.
 */
#include "launcher/supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/access_token.h"
#include "launcher/instance_lock.h"
#include "launcher/interrupt.h"
#include "launcher/local_http.h"

extern char** environ;

namespace fs = std::filesystem;

namespace tessaro::launcher {

namespace {

[[noreturn]] void throw_errno(const std::string& what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

// One readiness request; nothing on status 200..299, else the error text. `ok` tells
// 200 apart from the other 2xx answers, which count as neither.
// The port in a file the server wrote: digits and a line feed, 1 to 65535. Nothing for
// anything else, or a file that is not a regular one of ours; never waits (a FIFO could
// lie in a shared directory).
std::optional<int> read_port_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[16];
  ssize_t n = -1;
  struct stat info {};
  // The check is made on the open descriptor, so it concerns the very file that is read, even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid())
    n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  // The line feed marks a complete file: "51" caught halfway through writing "5123" gives nothing
  // instead of port 51. A failed read (-1) and an empty file end here too.
  if (n < 2 || buffer[n - 1] != '\n') return std::nullopt;
  int port = 0;
  const char* end = buffer + n - 1;
  const auto [stop, error] = std::from_chars(buffer, end, port);
  if (error != std::errc() || stop != end || port < 1 || port > 65535) return std::nullopt;
  return port;
}

// Another 2xx answer, such as 204, returns no error and leaves `ok` false, so the caller keeps
// polling.
std::optional<std::string> probe(const std::string& url, const std::string& token, bool& ok) {
  LocalAnswer answer = local_request(url, token, std::nullopt, 2000);
  ok = false;
  if (answer.failure) return answer.failure;
  if (answer.status < 200 || answer.status > 299) return "HTTP Error " + std::to_string(answer.status);
  ok = answer.status == 200;
  return std::nullopt;
}

}  // namespace

fs::path executable_dir() {
  std::error_code error;
  // The kernel's link names the running binary whatever the working directory or argv[0] says.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw std::system_error(error, "/proc/self/exe");
  return self.parent_path();
}

ServerTarget find_server_target(const LaunchLayout& layout) {
  std::error_code error;
  if (!layout.installed) {
    if (!fs::exists(layout.dev_server, error)) {
      throw std::runtime_error("未找到后端入口：" + layout.dev_server.string());
    }
    return {{layout.dev_server.string()}, layout.launcher_dir};
  }
  const fs::path& base = layout.launcher_dir;
  // The first existing candidate wins, so the "server" subdirectory goes before files beside the
  // launcher. No working directory is set for it: the child inherits the launcher's.
  for (const fs::path& candidate : {base / "server" / "tessaro-server.exe", base / "server" / "tessaro-server",
                                    base / "tessaro-server.exe", base / "tessaro-server", base / "server.exe"}) {
    if (fs::exists(candidate, error)) return {{candidate.string()}, std::nullopt};
  }
  throw std::runtime_error("未找到后端组件 tessaro-server，请确认安装完整。");
}

ServerChild start_server(int port, const LaunchLayout& layout, const std::string& token) {
  return start_server(port, find_server_target(layout), token);
}

// Returns as soon as the process is spawned, not when it is ready. The caller owns the child and
// has to reap it.
ServerChild start_server(int port, const ServerTarget& target, const std::string& token,
                         const std::optional<fs::path>& port_file) {
  if (target.command.empty()) throw std::runtime_error("后端命令为空");
  std::vector<std::string> args = target.command;
  args.insert(args.end(), {"--port", std::to_string(port)});
  if (port_file) args.insert(args.end(), {"--port-file", port_file->string()});
  args.insert(args.end(), {"--host", "127.0.0.1", "--parent-pid", std::to_string(::getpid())});
  std::vector<char*> argv;
  // argv points into `args`, which must not change from here on.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The token goes into the child's environment only: the launcher's own stays as it
  // was, so the browser and whatever else it starts do not learn it.
  const std::string token_prefix = std::string(kTokenEnv) + "=";
  std::string token_entry = token_prefix + token;
  std::vector<char*> envp;
  for (char** entry = environ; *entry; ++entry) {
    // An inherited token entry is dropped, so that the child finds exactly one, the new one.
    if (!std::string_view(*entry).starts_with(token_prefix)) envp.push_back(*entry);
  }
  envp.push_back(token_entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (target.working_dir) posix_spawn_file_actions_addchdir_np(&actions, target.working_dir->c_str());
  // The child starts with plain signal handling, whatever the launcher (or the window
  // toolkit) set up for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, and so does the signal mask; without both resets the
  // child could be deaf to the SIGTERM of stop_server.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  // posix_spawn returns its error number and need not set errno, hence the explicit argument to
  // throw_errno.
  int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw_errno("无法启动后端 " + args[0], rc);
  return ServerChild{pid, std::nullopt};
}

// The deadline is checked only before a probe, and a probe may take 2 seconds: with a timeout of
// 10, one begun at 9.9 can end at 11.9. A timeout of 0 gives false without any request.
bool wait_for_server(int port, const std::string& token, double timeout, double interval) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/version";
  std::optional<std::string> last_error;
  while (clock::now() < deadline) {
    if (interrupt_requested()) throw Interrupted{};
    bool ok = false;
    if (auto error = probe(url, token, ok)) last_error = std::move(error);
    if (ok) return true;
    sleep_unless_interrupted(interval);
  }
  if (last_error) std::fprintf(stderr, "等待后端超时，最后错误：%s\n", last_error->c_str());
  return false;
}

// The file is read before the deadline is checked, so even a timeout of 0 gets one look. A child
// that ends is reaped here and its status recorded, which keeps the later calls from waiting for
// it again.
std::optional<int> wait_for_port_file(const fs::path& file, ServerChild& child, double timeout) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout));
  for (;;) {
    if (auto port = read_port_file(file)) return port;
    if (child.pid <= 0 || child.wait_status) return std::nullopt;
    int status = 0;
    pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) {
      child.wait_status = status;
      return read_port_file(file);  // written just before it ended
    }
    if (clock::now() >= deadline) return std::nullopt;
    sleep_unless_interrupted(0.02);
  }
}

// On false the child may still be running; it is kept in `server.child` so that the caller can
// stop it.
bool start_and_wait(Supervision& server, std::optional<int> port, const fs::path& port_file) {
  if (port) {
    server.port = *port;
    server.child = start_server(server.port, server.target, server.token);
  } else {
    // A file left by an earlier server would otherwise be read at once as the new server's port.
    remove_instance_file(port_file);
    server.child = start_server(0, server.target, server.token, port_file);
    const std::optional<int> chosen = wait_for_port_file(port_file, server.child);
    if (!chosen) return false;
    // Stored because keep_alive restarts on this same port, which keeps the server's address
    // unchanged.
    server.port = *chosen;
  }
  return wait_for_server(server.port, server.token);
}

// A sliding window of one minute: with restarts at 0 s and 30 s, a call at 60 s forgets the first
// and still counts the second. A refused call is not recorded.
bool restart_allowed(std::vector<Clock::time_point>& restarts, Clock::time_point now) {
  std::erase_if(restarts, [&](Clock::time_point at) { return now - at >= std::chrono::minutes(1); });
  if (restarts.size() >= static_cast<std::size_t>(MAX_RESTARTS_PER_MINUTE)) return false;
  restarts.push_back(now);
  return true;
}

// Giving up is final and reported once; later calls return none. A restart is reported without
// waiting for the new server to answer.
ServerEvent keep_alive(Supervision& server, Clock::time_point now) {
  if (server.gave_up) return ServerEvent::none;
  ServerChild& child = server.child;
  if (child.pid > 0 && !child.wait_status) {
    int status = 0;
    pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR)) return ServerEvent::none;
    // Any other waitpid error means there is no such child to wait for, so it is booked as ended
    // with status 0.
    child.wait_status = done == child.pid ? status : 0;
  }
  // Asked before the attempt, so failed starts use up the allowance as well and cannot repeat
  // forever.
  if (!restart_allowed(server.restarts, now)) {
    server.gave_up = true;
    return ServerEvent::gave_up;
  }
  try {
    child = start_server(server.port, server.target, server.token);
  } catch (const std::exception&) {
    child = ServerChild{-1, 0};  // counts as an exit: the next call tries again
  }
  return ServerEvent::restarted;
}

void stop_server(ServerChild* child) {
  // A reaped id may already belong to another process, so it must not be signalled.
  if (!child || child->pid <= 0 || child->wait_status) return;
  ::kill(child->pid, SIGTERM);
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::seconds(5);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(child->pid, &status, WNOHANG);
    if (done == child->pid) {
      child->wait_status = status;
      return;
    }
    if (done < 0 && errno != EINTR) break;
    if (clock::now() >= deadline) break;
    // A plain sleep on purpose: sleep_unless_interrupted throws once a stop signal has arrived,
    // which would cut this grace period short during the very shutdown it serves.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child->pid, SIGKILL);
}

}  // namespace tessaro::launcher
