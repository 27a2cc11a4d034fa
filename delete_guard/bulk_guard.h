#pragma once
// The two hooks of a move to the trash that tie the guard to the development tool: the
// bulk-delete guard script, asked before every move and able to end the process, and
// the trash report, appended to after every move.
#include <chrono>
#include <cstdint>
#include <string>

namespace tessaro::guard {

// The report's "runtime" member: what kind of guard wrote the record.
inline constexpr const char* REPORT_RUNTIME = "native";
inline constexpr std::chrono::milliseconds BULK_GUARD_TIME_LIMIT{10'000};

// Returns when the deletion of `abs_path` may proceed. The guard is asked only while
// both CORVANE_SAFE_DELETE_BULK_STATE_DIR and CORVANE_TOOL_CALL_ID are set and not
// empty (read at every call): CORVANE_NODE_BIN runs CORVANE_SAFE_DELETE_BULK_GUARD with
// "check --target <abs_path>" and NODE_OPTIONS empty. Every refusal, and any trouble in
// asking, ends in exit_bulk_guard_control.
void check_bulk_delete_guard(const std::string& abs_path, std::chrono::milliseconds limit = BULK_GUARD_TIME_LIMIT);

// Writes `message` (and a line feed when it has none) to standard error, flushes it,
// and throws ExitRequest{1}.
[[noreturn]] void exit_bulk_guard_control(const std::string& message);

// Makes an ExitRequest that nothing catches end the process with its status instead of
// aborting it. Other terminations go to the handler that was there before.
void install_exit_request_handler();

// One report record as a compact JSON line with its line feed. Throws when `abs_path`
// is not valid UTF-8.
std::string trash_record_line(const std::string& abs_path, std::int64_t unix_ms);

// Appends the record of a move to `report_path` (nothing when it is empty). Never fails:
// a report that cannot be written is skipped without a word.
void record_trash(const std::string& report_path, const std::string& abs_path) noexcept;

}  // namespace tessaro::guard
