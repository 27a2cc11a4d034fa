#pragma once
// Activation of the delete guard. It happens once per process, before the program's own
// code, and only while a development tool's session is marked in the environment
// (CORVANE_SESSION_ID, else CLAUDE_SESSION_ID, not empty). The environment is read
// then and never again for the activation, the sandbox flag, the report path and the
// temp roots.
#include <memory>
#include <string>
#include <vector>

#include "delete_guard/delete_ops.h"
#include "delete_guard/freedesktop_trash.h"
#include "delete_guard/trash.h"

namespace tessaro::guard {

// The name under which the built-in guard registers as the loaded start-up hook.
inline constexpr const char* GUARD_HOOK_NAME = "tessaro-delete-guard (built in)";

// Set once at activation; afterwards only trash.helper_memo changes.
struct GuardState {
  std::string session_id;
  bool in_sandbox = false;     // CORVANE_SAFE_DELETE_SANDBOX is exactly "1"
  std::string guard_dir;       // directory of the program (or library) holding the guard
  DeleteOps orig;              // the table before the guard replaced it
  std::vector<std::string> tmp_roots;
  FreedesktopTrash backend;
  TrashSetup trash;            // report path, helper memo, back end
};

// The session marker: CORVANE_SESSION_ID when set and not empty, else CLAUDE_SESSION_ID.
std::string session_id_from_environment();

// The directory of the object that holds this code, absolute.
std::string guard_dir();

// Activates the guard on `table` from the environment: marker, start-up hook chain,
// back end, saved operations, report path, temp roots, helper memo, then the guarded
// operations in place of the table's. Returns null (and changes nothing) without a
// session marker. Throws, with `table` unchanged, when a step fails.
std::unique_ptr<GuardState> activate(DeleteOps& table);

// The loader: activates the guard on the process table once; a failure is written to
// standard error and leaves the table unguarded. Safe to call any number of times.
void load_delete_guard() noexcept;

// The active guard, or null.
const GuardState* active_guard();

// The process table itself, without the loader (for the loader and its tests).
DeleteOps& process_table();

}  // namespace tessaro::guard
