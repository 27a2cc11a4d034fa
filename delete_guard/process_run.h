#pragma once
// Runs a short-lived program with its output captured and a time limit: the trash
// helper and the bulk-delete guard script.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tessaro::guard {

struct RunResult {
  int status = 0;        // the exit status; -N when ended by signal N
  std::string out;       // standard output, as the program wrote it
  std::string err;       // standard error, as the program wrote it
};

// The program could not be started: `code` is the platform's reason (ENOENT when the
// file or its interpreter does not exist, EACCES when not permitted, ...).
struct StartError : std::system_error {
  StartError(std::error_code code, const std::string& what) : std::system_error(code, what) {}
};
// The time limit passed; the program was killed.
struct TimeLimitError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs argv[0] (searched along PATH when it holds no "/") with `argv`, standard input
// from the null device and both output streams captured, until it ends and its output
// is closed, or `limit` passes. `env` replaces the environment when given. Throws
// StartError, TimeLimitError, or std::system_error for a failure while running.
RunResult run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                       const std::optional<std::vector<std::string>>& env = std::nullopt);

// The process's environment with `name` set to `value` (replaced or added).
std::vector<std::string> environment_with(const std::string& name, const std::string& value);

}  // namespace tessaro::guard
