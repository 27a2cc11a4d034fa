/*
 * Starts a program with its standard output and error sent to files in a temporary directory, and
 * looks at running processes through /proc. The constructor spawns the program, and the output
 * checks reread those files from the start on each poll. The wait status is stored once the
 * process is reaped, and signalling, waiting and destruction consult it first, because the pid may
 * then belong to another process. The /proc helpers share one reader that returns an empty string
 * for a file it cannot open, so a process that vanishes mid-scan is not an error.
 */
#include "tests/launcher/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/server_process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace tessaro::testing {

namespace {

// A file of /proc as far as it can be read: a process that ends between the open and the
// read fails the read (ESRCH), which a stream reports by throwing.
std::string read_all(const fs::path& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  // Reads until end of file, since /proc files report no useful size in advance. A failed read
  // also ends the loop and keeps what came before it.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

}  // namespace

Child::Child(const fs::path& program, const ChildOptions& options) {
  dir_ = make_temp_dir("child");
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) env[name] = *value;
    else env.erase(name);
  }
  std::vector<std::string> env_strings, args{program.string()};
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv, envp;
  // The pointers refer into the strings, so both string vectors must be complete before this and
  // stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Added after the opens, so the output paths resolve against the parent's directory, while a
  // relative program path resolves against the new one.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
}

Child::~Child() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string Child::out() const { return read_all(dir_ / "out"); }
std::string Child::err() const { return read_all(dir_ / "err"); }

std::optional<int> Child::wait(double seconds) {
  eventually(
      [&] {
        if (status_) return true;
        int status = 0;
        // WNOHANG keeps each poll from blocking, so wait(0) is a single check.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
      },
      seconds);
  return status_;
}

bool Child::wait_for_output(const std::string& text, double seconds) {
  // The program's end also stops the polling, so the text is searched for once more: it may have
  // been written just after the previous look.
  return eventually([&] { return out().find(text) != std::string::npos || wait(0).has_value(); }, seconds) &&
         out().find(text) != std::string::npos;
}

void Child::signal(int sig) {
  if (!status_) ::kill(pid_, sig);
}

std::vector<pid_t> child_pids(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_all(entry.path() / "stat");
    // The name in parentheses may itself contain ')', so the last one counts: "12 (a) b) S 7"
    // yields state S and parent 7.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // "pid (comm) state ppid ..."
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

bool process_gone(pid_t pid) {
  std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  // The state letter stands two places after the parenthesis: in "5 (x) Z 1" that is index 6.
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

namespace {

std::vector<std::string> nul_separated(const std::string& raw) {
  std::vector<std::string> args;
  std::string current;
  for (char c : raw) {
    if (c == '\0') {
      // Empty arguments are kept, but text after the last NUL is dropped.
      args.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return args;
}

}  // namespace

std::vector<std::string> process_args(pid_t pid) {
  return nul_separated(read_all("/proc/" + std::to_string(pid) + "/cmdline"));
}

std::vector<std::string> process_environment(pid_t pid) {
  return nul_separated(read_all("/proc/" + std::to_string(pid) + "/environ"));
}

pid_t server_of(pid_t launcher) {
  pid_t server = 0;
  eventually(
      [&] {
        for (pid_t child : child_pids(launcher)) {
          auto args = process_args(child);
          // A freshly forked child still shows the launcher's own command line until it execs, so
          // a mismatch just means another poll.
          if (!args.empty() && args[0] == server_binary().string()) server = child;
        }
        return server != 0;
      },
      10);
  return server;
}

}  // namespace tessaro::testing
