// Links the delete guard the way the launcher does and deletes what its arguments say:
//   delete_guard_probe [--catch-exit] status | (<operation> <path>)...
// Operations: remove unlink rmdir rmtree rmtree-ignore rmtree-onerror path-unlink
// path-unlink-missing-ok path-rmdir. Prints one line per operation; exits 2 when any
// failed. With --catch-exit, main catches the guard's exit request and returns its status.
#include <cstdio>
#include <string>

#include "delete_guard/activation.h"
#include "delete_guard/startup_hooks.h"

namespace g = tessaro::guard;

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ":") + s;
  return out;
}

// Prints key=value lines. Without an active guard, "active=0" is the whole output, and the hook
// lines are left out as well.
void print_status() {
  const g::GuardState* s = g::active_guard();
  std::printf("active=%d\n", s != nullptr ? 1 : 0);
  if (s == nullptr) return;
  std::printf("session=%s\nsandbox=%d\nguard_dir=%s\nroots=%s\nreport=%s\n", s->session_id.c_str(),
              s->in_sandbox ? 1 : 0, s->guard_dir.c_str(), joined(s->tmp_roots).c_str(),
              s->trash.report_path.c_str());
  std::printf("hook_path=%s\nloaded=%s\n", joined(g::startup_hooks().search_path).c_str(),
              g::startup_hooks().loaded.c_str());
}

// An unknown name throws invalid_argument, which run_all reports like a failed deletion, so a
// misspelt operation also ends in status 2.
void run(const std::string& op, const std::string& path) {
  g::DeleteOps& d = g::ops();
  if (op == "remove") d.remove(path);
  else if (op == "unlink") d.unlink(path);
  else if (op == "rmdir") d.rmdir(path);
  else if (op == "rmtree") d.rmtree(path, false, nullptr);
  else if (op == "rmtree-ignore") d.rmtree(path, true, nullptr);
  else if (op == "rmtree-onerror") {
    // The error arrives as an exception_ptr, whose message can be read only by rethrowing it here.
    d.rmtree(path, false, [](g::TreeStep step, const std::filesystem::path& p, std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        std::printf("onerror step=%d path=%s what=%s\n", static_cast<int>(step), p.c_str(), x.what());
      }
    });
  } else if (op == "path-unlink") d.path_unlink(path, false);
  else if (op == "path-unlink-missing-ok") d.path_unlink(path, true);
  else if (op == "path-rmdir") d.path_rmdir(path);
  else throw std::invalid_argument("unknown operation " + op);
}

// Arguments are taken in pairs from index first. A failed pair does not stop the later ones; it
// only makes the final status 2.
int run_all(int argc, char** argv, int first) {
  int failed = 0;
  for (int i = first; i + 1 < argc; i += 2) {
    try {
      run(argv[i], argv[i + 1]);
      std::printf("ok %s %s\n", argv[i], argv[i + 1]);
    } catch (const std::exception& e) {
      std::printf("error %s %s: %s\n", argv[i], argv[i + 1], e.what());
      failed = 1;
    }
    // Flushed after each operation, so that earlier lines are not lost from the buffer if a later
    // one ends the process abruptly.
    std::fflush(stdout);
  }
  return failed != 0 ? 2 : 0;
}

// Makes stack unwinding visible: its line appears only when the destructor runs.
struct Cleanup {
  ~Cleanup() {
    std::printf("cleanup ran\n");
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  // With the option, the pairs start at argv[2], otherwise at argv[1].
  bool catch_exit = argc > 1 && std::string(argv[1]) == "--catch-exit";
  if (catch_exit) ++first;
  if (argc > first && std::string(argv[first]) == "status") {
    print_status();
    return 0;
  }
  // Without the option, main has no handler for ExitRequest and creates no Cleanup.
  if (!catch_exit) return run_all(argc, argv, first);
  try {
    // Declared inside the try block, so its line is printed before the handler returns the
    // requested status.
    Cleanup cleanup;
    return run_all(argc, argv, first);
  } catch (const g::ExitRequest& request) {
    return request.status;
  }
}
