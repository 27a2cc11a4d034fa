#include "launcher/app.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <list>
#include <stdexcept>

#include "common/access_token.h"
#include "common/app_info.h"
#include "launcher/bundle_import.h"
#include "launcher/cli.h"
#include "launcher/data_dir.h"
#include "launcher/gtk_dialogs.h"
#include "launcher/handoff.h"
#include "launcher/instance_lock.h"
#include "launcher/interrupt.h"
#include "launcher/window.h"

namespace fs = std::filesystem;

namespace tessaro::launcher {

namespace {

// What the launcher looks after while the server runs.
struct Running {
  Supervision server;
  // Stays empty under --multi, where no lock is held and so nobody may listen for hand-offs.
  std::optional<HandoffListener> handoff;
  // A future from std::async waits for its thread when destroyed, so a normal return from
  // run_launcher waits for imports still running.
  std::list<std::future<ImportOutcome>> imports;  // on threads of their own: imports take time
};

void start_import(Running& run, const std::string& file) {
  int port = run.server.port;
  std::string token = run.server.token;
  run.imports.push_back(
      std::async(std::launch::async, [port, token, file] { return import_bundle(port, token, file); }));
}

// One round of the launcher's work; gives what the page should hear of it.
WindowTick tick(Running& run) {
  WindowTick out;
  switch (keep_alive(run.server, Clock::now())) {
    case ServerEvent::restarted:
      std::printf("本地服务意外退出，正在重新启动……\n");
      out.notices.push_back(server_notice("restarting"));
      break;
    case ServerEvent::gave_up:
      std::printf("本地服务多次意外退出，请关闭并重新打开 %s。\n", APP_NAME);
      out.notices.push_back(server_notice("gave-up"));
      break;
    case ServerEvent::none:
      break;
  }
  if (run.handoff) {
    for (const std::string& file : take_handoffs(*run.handoff)) {
      start_import(run, file);
      out.present = true;
    }
  }
  for (auto it = run.imports.begin(); it != run.imports.end();) {
    // A zero wait just polls, so an import that takes minutes does not hold up the round.
    if (it->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    // get() may be called once per future, so the entry is erased right after. erase gives the
    // next position, which is why this path has no ++it.
    ImportOutcome outcome = it->get();
    it = run.imports.erase(it);
    if (outcome.ok) {
      std::printf("已导入课程包「%s」：%s\n", outcome.name.c_str(), outcome.file.c_str());
    } else {
      std::fprintf(stderr, "导入课程包失败：%s（%s）\n", outcome.error.c_str(), outcome.file.c_str());
    }
    try {
      out.notices.push_back(import_notice(outcome));
    } catch (const std::exception&) {
      // A file name that is not UTF-8 cannot travel as JSON; the console has it.
    }
  }
  std::fflush(stdout);
  return out;
}

}  // namespace

int run_launcher(const std::vector<std::string>& args, const LaunchLayout& layout) {
  LauncherOptions options;
  try {
    options = parse_args(args);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  if (options.help || options.version) {
    std::fputs((options.help ? usage_text() : version_text()).c_str(), stdout);
    return 0;
  }
  std::optional<std::string> bundle;
  if (options.bundle) bundle = fs::absolute(*options.bundle).lexically_normal().string();
  // One token for the whole run: a restarted server keeps it, so the window's cookie
  // stays valid.
  std::string token;
  try {
    token = make_access_token();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }

  std::optional<ReleaseLock> release;
  if (!options.multi) {
    release = acquire_instance_lock();
    if (!release) {
      // A bundle opened while the window is already up goes to that window.
      // An older version's launcher names its port in the old place.
      if (bundle && (hand_off(port_file_path(), *bundle) || hand_off(old_port_file_path(), *bundle))) {
        std::printf("已将课程包交给正在运行的 %s：%s\n", APP_NAME, bundle->c_str());
        return 0;
      }
      std::printf("已有另一个「%s」实例在运行，本窗口将退出。\n", APP_NAME);
      std::fflush(stdout);
      if (!options.server_only) show_refusal_box();
      return 0;
    }
  }

  // From here on the server is stopped and the lock released whatever happens; a stop
  // signal while a dialog is open cancels the dialog.
  install_interrupt_handler();
  Running run;
  run.server.token = token;
  // Without --port the server takes a port the system picks and writes it here.
  const fs::path server_port_file = server_port_file_path();
  auto warn = [&](const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    if (!options.server_only) show_warning_box(text);
  };
  if (auto data_dir = resolve_data_dir(!options.server_only, prompt_data_dir, warn)) {
    ::setenv("TESSARO_DATA_DIR", data_dir->c_str(), 1);
    std::printf("数据存储目录：%s\n", data_dir->c_str());
  }
  if (release) run.handoff = open_handoff(port_file_path());

  bool interrupted = interrupt_requested();
  std::optional<std::string> failure;
  if (!interrupted) {
    std::printf("正在启动 %s 本地服务……\n", APP_NAME);
    std::fflush(stdout);
    try {
      run.server.target = find_server_target(layout);
      if (!start_and_wait(run.server, options.port, server_port_file)) {
        std::printf("后端启动失败，请查看日志或重试。\n");
      } else {
        // The address that hands the page its cookie. Printed only without a window,
        // where a person must open it: a desktop session keeps the window's output in its
        // log.
        std::string url = tokenised_url(run.server.port, token);
        std::string bare = "http://127.0.0.1:" + std::to_string(run.server.port) + "/";
        std::printf("本地服务已就绪：%s\n", (options.server_only ? url : bare).c_str());
        if (bundle) start_import(run, *bundle);
        if (options.server_only) {
          std::printf("（server-only 模式）按 Ctrl+C 停止。\n");
          std::fflush(stdout);
          try {
            for (;;) {
              sleep_unless_interrupted(0.25);
              tick(run);
            }
          } catch (const Interrupted&) {
            std::printf("\n正在停止……\n");
          }
        } else {
          std::fflush(stdout);
          WindowSettings settings{layout.launcher_dir, !layout.installed, [&] { return tick(run); }};
          interrupted = open_window(url, settings) == WindowEnd::interrupted;
        }
      }
    } catch (const Interrupted&) {
      interrupted = true;
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  std::fflush(stdout);

  if (run.handoff) close_handoff(*run.handoff);
  stop_server(&run.server.child);
  if (!options.port) remove_instance_file(server_port_file);
  if (release) (*release)();

  if (layout.installed && !options.server_only) {
    // The window toolkit's threads are not waited for.
    std::fflush(nullptr);
    ::_exit(0);
  }
  // SIGTERM and SIGHUP end the launcher as closing the window does.
  if (interrupted && interrupt_signal() == SIGINT) die_of_interrupt();
  if (failure) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }
  return 0;
}

}  // namespace tessaro::launcher
