/*
 * Searches a list of directories for the first regular file with the hook's name, opens it with
 * dlopen and calls its entry point, while the registry's loaded string tells whether a hook is
 * registered. load_startup_hook does this for one hook. chain_startup_hook wraps it for a hook
 * that is itself registered, first clearing the registration and hiding that hook's own directory
 * so that the search can reach another. Failures travel as two exception types: the chain absorbs
 * a missing module, and the other passes through once the registry is put back.
 */
#include "delete_guard/startup_hooks.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/split.h"
#include "delete_guard/paths.h"

namespace tessaro::guard {
namespace {

constexpr std::string_view NOT_FOUND = ": cannot open shared object file: No such file or directory";

std::vector<std::string> split_search_path(const char* value) {
  if (value == nullptr) return {};
  // An empty entry would mean the current directory: never load hooks from there.
  return split<std::string>(value, ':', Empties::drop);
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string hook_in(const std::string& dir) { return dir + "/" + STARTUP_HOOK_FILE; }

bool names_a_hook(const std::string& module) {
  std::size_t slash = module.find_last_of('/');
  return module.substr(slash == std::string::npos ? 0 : slash + 1) == STARTUP_HOOK_FILE;
}

// Absolute forms are compared, so two spellings of one directory, such as with and without a
// trailing slash, can match. If either cannot be made absolute, the raw strings decide.
bool same_dir(const std::string& a, const std::string& b) {
  try {
    return abs_path(a) == abs_path(b);
  } catch (const std::exception&) {
    return a == b;
  }
}

[[noreturn]] void throw_load_failure(const std::string& file, const char* error) {
  std::string text = error != nullptr ? error : "cannot load " + file;
  // The loader names the hook itself in most of its messages, but not a missing library.
  std::string what = text.starts_with(file + ":") ? text : file + ": " + text;
  // Cutting off the suffix leaves the module's name: "libx.so: cannot open shared object file: No
  // such file or directory" gives "libx.so".
  if (text.ends_with(NOT_FOUND)) throw MissingModuleError(text.substr(0, text.size() - NOT_FOUND.size()), what);
  throw HookFailure(what);
}

}  // namespace

// The registry is allocated once and never deleted, so it stays usable while static objects are
// being destroyed.
HookRegistry& startup_hooks() {
  static HookRegistry* registry = new HookRegistry{split_search_path(std::getenv(STARTUP_HOOK_PATH_VAR)), ""};
  return *registry;
}

void load_startup_hook(HookRegistry& registry) {
  if (!registry.loaded.empty()) return;
  auto dir = std::find_if(registry.search_path.begin(), registry.search_path.end(),
                          [](const std::string& d) { return is_file(hook_in(d)); });
  if (dir == registry.search_path.end()) throw MissingModuleError(STARTUP_HOOK_FILE, "no startup hook found");
  std::string file = hook_in(*dir);
  // Set before dlopen because the object's constructors run inside that call; a nested load on
  // this registry then returns at once.
  registry.loaded = file;
  // The hook stays loaded for the life of the process.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    registry.loaded.clear();
    throw_load_failure(file, ::dlerror());
  }
  auto entry = reinterpret_cast<int (*)()>(::dlsym(handle, STARTUP_HOOK_ENTRY));
  if (entry == nullptr) return;
  int status = entry();
  if (status != 0) {
    registry.loaded.clear();
    throw HookFailure(file + ": startup hook failed with status " + std::to_string(status));
  }
}

void chain_startup_hook(HookRegistry& registry, const std::string& self_dir, const std::string& self_name) {
  registry.loaded.clear();
  auto& path = registry.search_path;
  auto own = std::find_if(path.begin(), path.end(), [&](const std::string& d) { return same_dir(d, self_dir); });
  if (own != path.end()) path.erase(own);
  // A destructor does the restoring, so it also happens when a HookFailure leaves the function.
  // The search path is changed before load_startup_hook iterates over it, and again only after.
  struct Restore {
    HookRegistry& registry;
    const std::string& self_dir;
    const std::string& self_name;
    ~Restore() {
      auto& p = registry.search_path;
      if (std::none_of(p.begin(), p.end(), [&](const std::string& d) { return same_dir(d, self_dir); })) {
        p.insert(p.begin(), self_dir);
      }
      registry.loaded = self_name;
    }
  } restore{registry, self_dir, self_name};
  try {
    load_startup_hook(registry);
  } catch (const MissingModuleError& e) {
    // When no further hook exists, load_startup_hook gives the hook's own file name as the module,
    // and this test keeps that ordinary case silent.
    if (!e.module.empty() && !names_a_hook(e.module)) {
      std::fprintf(stderr, "[safe-delete] %s\n", e.what());
      std::fflush(stderr);
    }
  }
}

}  // namespace tessaro::guard
