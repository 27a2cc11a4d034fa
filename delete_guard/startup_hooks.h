#pragma once
// Start-up hooks: shared objects named STARTUP_HOOK_FILE, found along the directories
// of TESSARO_STARTUP_HOOK_PATH (separated by ":", empty entries skipped, read once) and
// loaded with dlopen.
// Loading runs the object's constructors and then its entry point, when it has one:
//
//   extern "C" int tessaro_startup_hook(void);   // 0: success, else a failure
//
// At most one hook counts as loaded at a time (the registration); loading again while
// one is registered does nothing. The built-in delete guard registers itself as the
// loaded hook and runs the next hook along the path once (chain_startup_hook), so that
// a hook meant for this process is not hidden by it.
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaro::guard {

inline constexpr const char* STARTUP_HOOK_FILE = "tessaro-startup-hook.so";
inline constexpr const char* STARTUP_HOOK_PATH_VAR = "TESSARO_STARTUP_HOOK_PATH";
inline constexpr const char* STARTUP_HOOK_ENTRY = "tessaro_startup_hook";

struct HookRegistry {
  std::vector<std::string> search_path;
  std::string loaded;  // the registered hook; empty: none
};

// The process's registry; its search path comes from STARTUP_HOOK_PATH_VAR on first use.
HookRegistry& startup_hooks();

// Something the hook needs could not be found: `module` names it (a library the hook
// depends on, or the hook itself when there is none along the path), or is empty.
struct MissingModuleError : std::runtime_error {
  std::string module;
  MissingModuleError(std::string name, const std::string& what) : std::runtime_error(what), module(std::move(name)) {}
};
// The hook could not be loaded for another reason, or its entry point reported failure.
struct HookFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Loads and runs the first hook along the search path, unless one is registered. It is
// registered before it runs and withdrawn again when it fails.
void load_startup_hook(HookRegistry& registry);

// Runs the next hook once for a hook that lives in `self_dir` and is registered as
// `self_name`: withdraws the registration, takes the first occurrence of `self_dir` out
// of the search path, loads the hook, puts `self_dir` back in front when it is no longer
// on the path and registers `self_name` again. No hook along the path is no failure; a
// hook missing another module has the failure written to standard error and counts as
// no failure either (silently when the module has no name). Any other failure is thrown.
void chain_startup_hook(HookRegistry& registry, const std::string& self_dir, const std::string& self_name);

}  // namespace tessaro::guard
