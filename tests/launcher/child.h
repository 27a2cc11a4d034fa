#pragma once
// Test support for the launcher's black-box tests: a program started with a chosen
// environment, its output collected in files, killed on destruction if still running.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::testing {

struct ChildOptions {
  std::vector<std::string> args;                            // after the program
  std::map<std::string, std::optional<std::string>> env;    // nothing: removed
  std::filesystem::path cwd;                                // empty: inherit
};

class Child {
 public:
  Child(const std::filesystem::path& program, const ChildOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;
  // The raw wait status once the program has ended; nothing while it runs after `seconds`.
  std::optional<int> wait(double seconds);
  // Polls standard output until it contains `text`; false after `seconds` or if it ended.
  bool wait_for_output(const std::string& text, double seconds);
  void signal(int sig);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path dir_;
};

// Processes whose parent is `parent`.
std::vector<pid_t> child_pids(pid_t parent);
// True once `pid` no longer runs (missing, or a zombie nobody reaped yet).
bool process_gone(pid_t pid);
// The command line of a running process, split at NULs.
std::vector<std::string> process_args(pid_t pid);
// The environment a running process started with, "NAME=value" each.
std::vector<std::string> process_environment(pid_t pid);
// The launcher's server child (the one running the built server binary; the web view
// runs processes of its own), once it runs; 0 after 10 s.
pid_t server_of(pid_t launcher);
// Waits until `condition` holds, polling every 20 ms; false after `seconds`.
template <typename F>
bool eventually(F condition, double seconds);

}  // namespace tessaro::testing

#include <chrono>
#include <thread>

template <typename F>
bool tessaro::testing::eventually(F condition, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
