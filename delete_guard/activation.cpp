/*
 * Puts the guarded delete operations in place of the plain ones when the environment marks a
 * session. Callers reach the table through ops(), which first runs the loader; the loader calls
 * activate() once and keeps the resulting state for the life of the process. Activation gathers
 * everything into that state and replaces the table as its last change, so a failure on the way
 * leaves plain deletions working.
 */
#include "delete_guard/activation.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "delete_guard/guarded_ops.h"
#include "delete_guard/paths.h"
#include "delete_guard/startup_hooks.h"

namespace tessaro::guard {
namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string dir_of(const std::string& file) {
  std::string abs = abs_path(file);
  std::size_t slash = abs.find_last_of('/');
  // A file directly under the root needs its own case: for "/probe" the slash is at 0 and the cut
  // would be empty.
  return slash == 0 ? "/" : abs.substr(0, slash);
}

// Written once by the loader before main, read-only afterwards.
const GuardState* active = nullptr;

}  // namespace

DeleteOps& process_table() {
  // Never destroyed, so that deletions made while the process winds down still work.
  static DeleteOps* table = new DeleteOps(unguarded());
  return *table;
}

std::string session_id_from_environment() {
  std::string id = env_or_empty("CORVANE_SESSION_ID");
  return id.empty() ? env_or_empty("CLAUDE_SESSION_ID") : id;
}

std::string guard_dir() {
  Dl_info info{};
  link_map* map = nullptr;
  // For the main program the link map's name is empty, so only a shared library is answered here.
  if (::dladdr1(reinterpret_cast<void*>(&guard_dir), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    return dir_of(map->l_name);  // built into a shared library
  }
  std::string exe(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  // readlink cuts a long path without an error and adds no terminator, so a completely filled
  // buffer counts as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= exe.size()) return abs_path(".");
  exe.resize(static_cast<std::size_t>(n));
  return dir_of(exe);
}

std::unique_ptr<GuardState> activate(DeleteOps& table) {
  auto state = std::make_unique<GuardState>();
  state->session_id = session_id_from_environment();
  state->in_sandbox = env_or_empty("CORVANE_SAFE_DELETE_SANDBOX") == "1";
  if (state->session_id.empty()) return nullptr;
  state->guard_dir = guard_dir();

  chain_startup_hook(startup_hooks(), state->guard_dir, GUARD_HOOK_NAME);

  state->backend = freedesktop_from_environment(table);
  // Must be copied before the table is replaced, or the guard's own fallback would lead back into
  // the guard.
  state->orig = table;
  state->trash.report_path = env_or_empty("CORVANE_SAFE_DELETE_REPORT_PATH");
  state->tmp_roots = build_os_tmp_dirs(tmp_root_candidates());
  state->trash.helper_memo.store(HelperMemo::untried);
  state->trash.guard_dir = state->guard_dir;
#ifdef _WIN32
  state->trash.fail_closed = state->in_sandbox;
#endif
  // The callbacks below keep this raw pointer. It stays good when the unique_ptr is moved or
  // released, but the state must outlive the guarded table.
  GuardState* s = state.get();
  state->trash.platform_trash = [s](const std::string& abs) { freedesktop_trash(s->backend, abs); };

  auto policy = std::make_shared<GuardPolicy>();
  policy->orig = state->orig;
  policy->tmp_roots = state->tmp_roots;
  policy->try_trash = [s](const std::string& abs) { try_trash(s->trash, abs); };
  install_exit_request_handler();
  table = make_guarded_ops(std::move(policy));
  return state;
}

void load_delete_guard() noexcept {
  static std::once_flag once;
  // Exceptions are caught inside the callable, so call_once counts a failed activation as done and
  // later calls do not retry it.
  std::call_once(once, [] {
    try {
      // The state lives as long as the process: the guarded table refers to it.
      active = activate(process_table()).release();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[safe-delete] %s\n", e.what());
      std::fflush(stderr);
    }
  });
}

const GuardState* active_guard() { return active; }

// Code that runs during activation must use process_table() instead, since coming back here would
// enter the same once_flag again.
DeleteOps& ops() {
  load_delete_guard();
  return process_table();
}

}  // namespace tessaro::guard
