#include "server/startup.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>

#include "common/int_text.h"
#include "server/api_table.h"
#include "server/cli.h"
#include "server/paths.h"
#include "server/http/server.h"
#include "server/library/seed.h"
#include "server/store/db.h"
#include "server/store/reserve.h"
#include "server/watchdog.h"

namespace tessaro::app {
namespace {

void on_interrupt(int) {
  static const char msg[] = "\n已停止。\n";
  ssize_t ignored = ::write(STDOUT_FILENO, msg, sizeof msg - 1);
  (void)ignored;
  ::_exit(0);
}

}  // namespace

int run_server(const std::vector<std::string>& args) {
  std::filesystem::path data_dir;
  try {
    data_dir = get_data_dir();
  } catch (const std::exception& e) {
    std::cerr << "tessaro-server: " << e.what() << "\n";
    return 1;
  }
  init_paths(program_dir(), data_dir);

  ServerArgs a = parse_args(args);
  int port = DEFAULT_PORT;
  if (a.port) {
    try {
      long long p = parse_int(*a.port);
      port = (p < -1000000 || p > 1000000) ? -1 : static_cast<int>(p);
    } catch (const std::exception& e) {
      std::cerr << "tessaro-server: bad --port value: " << e.what() << "\n";
      return 1;
    }
  }
  if (a.parent_pid) {
    try {
      watch_parent(parse_int(*a.parent_pid));
    } catch (const std::exception& e) {
      std::cout << "[warn] 父进程守护未启用：" << e.what() << std::endl;
    }
  }
  try {
    // On a full disk, preparing the database (its log index, a due migration) may need
    // the room the reserve holds.
    store::retry_when_full(store::init_db);
  } catch (const std::exception& e) {
    std::cerr << "tessaro-server: cannot prepare the database " << paths().db_path.string() << ": " << e.what()
              << "\n";
    return 1;
  }
  store::restore_reserve();
  if (a.seed_only) {
    try {
      library::seed_default_course(a.reseed);
    } catch (const std::exception& e) {
      std::cout.flush();
      std::cerr << "tessaro-server: seeding failed: " << e.what() << "\n";
      return 1;
    }
    std::cout << "种子完成。" << std::endl;
    return 0;
  }
  try {
    library::seed_default_course(false);
  } catch (const std::exception& e) {
    std::cout << "[warn] 种子失败：" << e.what() << std::endl;
  }

  std::optional<http::HttpServer> server;
  try {
    server.emplace(port, api_table(), paths().static_dir);
  } catch (const std::exception& e) {
    std::cerr << "tessaro-server: " << e.what() << "\n";
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  std::cout << banner(port, data_dir) << std::flush;
  server->serve_forever();
}

}  // namespace tessaro::app
