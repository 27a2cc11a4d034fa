#include "launcher/app.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/app_info.h"
#include "launcher/cli.h"
#include "launcher/data_dir.h"
#include "launcher/gtk_dialogs.h"
#include "launcher/instance_lock.h"
#include "launcher/interrupt.h"
#include "launcher/window.h"

namespace tessaro::launcher {

int run_launcher(const std::vector<std::string>& args, const LaunchLayout& layout) {
  LauncherOptions options;
  try {
    options = parse_args(args);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }

  std::optional<ReleaseLock> release;
  if (!options.multi) {
    release = acquire_instance_lock();
    if (!release) {
      std::printf("已有另一个「%s」实例在运行，本窗口将退出。\n", APP_NAME);
      std::fflush(stdout);
      if (!options.server_only) show_refusal_box();
      return 0;
    }
  }

  int port = options.port ? *options.port : find_free_port();
  if (auto data_dir = resolve_data_dir(!options.server_only, prompt_data_dir)) {
    ::setenv("TESSARO_DATA_DIR", data_dir->c_str(), 1);
    std::printf("数据存储目录：%s\n", data_dir->c_str());
  }
  std::printf("正在启动 %s 本地服务……\n", APP_NAME);
  std::fflush(stdout);

  // From here on the server is stopped and the lock released whatever happens.
  install_interrupt_handler();
  std::optional<ServerChild> child;
  bool interrupted = false;
  std::optional<std::string> failure;
  try {
    child = start_server(port, layout);
    if (!wait_for_server(port)) {
      std::printf("后端启动失败，请查看日志或重试。\n");
    } else {
      std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
      std::printf("本地服务已就绪：%s\n", url.c_str());
      if (options.server_only) {
        std::printf("（server-only 模式）按 Ctrl+C 停止。\n");
        std::fflush(stdout);
        try {
          for (;;) sleep_unless_interrupted(1.0);
        } catch (const Interrupted&) {
          std::printf("\n正在停止……\n");
        }
      } else {
        std::fflush(stdout);
        WindowSettings settings{layout.launcher_dir, !layout.installed};
        interrupted = open_window(url, settings) == WindowEnd::interrupted;
      }
    }
  } catch (const Interrupted&) {
    interrupted = true;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  std::fflush(stdout);

  stop_server(child ? &*child : nullptr);
  if (release) (*release)();

  if (layout.installed && !options.server_only) {
    // The window toolkit's threads are not waited for.
    std::fflush(nullptr);
    ::_exit(0);
  }
  if (interrupted) die_of_interrupt();
  if (failure) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }
  return 0;
}

}  // namespace tessaro::launcher
