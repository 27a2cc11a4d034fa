#pragma once
// Shared pieces of the guard's tests: scratch folders outside the temporary
// directories (temp roots are exempt from the guard by design), environment changes
// that are undone, small file helpers, and the probe program.
#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "delete_guard/process_run.h"

namespace tessaro::guard::testing {

// A fresh folder under the build tree, removed with everything in it at the end.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }
  // path()/rel, with missing parent folders created.
  std::string make_dir(const std::string& rel) const;
  std::string make_file(const std::string& rel, const std::string& content = "x") const;
  std::string make_link(const std::string& rel, const std::string& target) const;
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) a variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

bool exists(const std::string& path);  // lstat
bool is_link(const std::string& path);
std::string read_file(const std::string& path);
std::string read_link(const std::string& path);
struct stat lstat_of(const std::string& path);
void write_file(const std::string& path, const std::string& content, mode_t mode = 0644);
// Sorted names in a folder (empty when it cannot be listed).
std::vector<std::string> list_dir(const std::string& path);
// An executable shell script.
void write_script(const std::string& path, const std::string& body);

// Runs the probe with exactly `env` as its environment (plus PATH).
RunResult run_probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::string& probe = GUARD_PROBE);

// The node runtime, or empty when there is none.
std::string node_binary();

// Runs `body` in a child process and returns what it returned, or a description of
// how the child ended. `setup` runs first in the child (for example to enter a mount
// namespace or to drop privileges) and may return a reason to skip, as "skip: ...".
std::string run_in_child(const std::function<std::string()>& setup, const std::function<std::string()>& body);

}  // namespace tessaro::guard::testing
