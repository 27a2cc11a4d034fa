/*
 * Asks an external script whether a deletion may go ahead, and appends a record of trashed paths
 * to a report. A refusal is printed and thrown as an ExitRequest, so callers can clean up on the
 * way out; if nobody catches it, the terminate handler turns it into a quiet exit with its status.
 * The check refuses when in doubt, whereas reporting gives up silently.
 */
#include "delete_guard/bulk_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "common/json_writer.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "delete_guard/delete_ops.h"
#include "delete_guard/process_run.h"

namespace tessaro::guard {
namespace {

constexpr const char* ERROR_PREFIX = "[safe-delete][SAFE_DELETE_BULK_GUARD_ERROR] ";

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// stat follows symbolic links, so a link to a regular file passes.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::terminate_handler previous_terminate = nullptr;

void end_on_exit_request() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      // Rethrowing is how the handler learns the exception's type. Anything but an ExitRequest
      // falls through to the earlier handler.
      std::rethrow_exception(e);
    } catch (const ExitRequest& request) {
      // _Exit skips exit handlers and static destructors and need not flush streams, so buffered
      // output is written first.
      std::fflush(nullptr);
      std::_Exit(request.status);
    } catch (...) {
    }
  }
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

}  // namespace

void check_bulk_delete_guard(const std::string& abs_path, std::chrono::milliseconds limit) {
  // Without both variables the deletion is allowed unchecked.
  if (env_or_empty("CORVANE_SAFE_DELETE_BULK_STATE_DIR").empty() || env_or_empty("CORVANE_TOOL_CALL_ID").empty()) return;
  std::string script = env_or_empty("CORVANE_SAFE_DELETE_BULK_GUARD");
  std::string node = env_or_empty("CORVANE_NODE_BIN");
  if (script.empty() || node.empty() || !is_regular_file(script)) {
    exit_bulk_guard_control(std::string(ERROR_PREFIX) + "msg=helper-unavailable guard=" + (script.empty() ? "unset" : script));
  }
  RunResult r;
  try {
    r = run_captured({node, script, "check", "--target", abs_path}, limit, environment_with("NODE_OPTIONS", ""));
  } catch (const std::exception& e) {
    exit_bulk_guard_control(ERROR_PREFIX + std::string(e.what()));
  }
  if (r.status == 0) return;
  // The script's own words are passed on without the prefix. If it fails with blank error output,
  // say with status 3, the message is the prefix and "exit 3".
  std::string reason(trim(utf8_replace_invalid(r.err)));
  exit_bulk_guard_control(reason.empty() ? ERROR_PREFIX + std::string("exit ") + std::to_string(r.status) : reason);
}

void exit_bulk_guard_control(const std::string& message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  if (message.empty() || message.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
  throw ExitRequest{1};
}

void install_exit_request_handler() {
  static bool installed = false;
  // A second installation would save this handler as its own predecessor, and an ordinary uncaught
  // exception would then recurse without end.
  if (installed) return;
  installed = true;
  previous_terminate = std::set_terminate(end_on_exit_request);
}

std::string trash_record_line(const std::string& abs_path, std::int64_t unix_ms) {
  // JSON text must be UTF-8. record_trash swallows this exception, so such a path goes unreported.
  if (!is_valid_utf8(abs_path)) throw std::invalid_argument("path is not valid UTF-8");
  Json record = Json::object();
  record["operation"] = "trash";
  record["runtime"] = REPORT_RUNTIME;
  record["path"] = abs_path;
  record["timestamp"] = unix_ms;
  return write_json(record, JsonStyle{.indent = -1, .spaced = false, .ascii = false}) + "\n";
}

void record_trash(const std::string& report_path, const std::string& abs_path) noexcept {
  if (report_path.empty()) return;
  try {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    std::string line = trash_record_line(abs_path, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    // O_APPEND places each write at the current end of the file, even with several processes
    // writing.
    int fd = ::open(report_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // One write of one line, so that records of several writers do not interleave.
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
  } catch (...) {
  }
}

}  // namespace tessaro::guard
