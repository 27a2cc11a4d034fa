#include "server/startup.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "common/int_text.h"
#include "server/api_table.h"
#include "server/cli.h"
#include "server/paths.h"
#include "server/services.h"
#include "server/port_file.h"
#include "server/http/server.h"
#include "server/library/seed.h"
#include "server/retrieval/index_cache.h"
#include "server/retrieval/warm_up.h"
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

// Rows of a course that is gone never reach the learner again; say so when there were any.
void sweep_course_leftovers(const store::Store& store) {
  try {
    const store::SweepCounts n = store::sweep_orphans(store);
    if (n.total() == 0) return;
    std::cout << "[warn] 已清理已删除课程遗留的数据：教材片段 " << n.chunks << "、教材 " << n.resources << "、会话 "
              << n.sessions << "、消息 " << n.messages << "、练习 " << n.practice << "、对话长度上限 "
              << n.history_budgets << "、原文件记录 " << n.book_rows << "、原文件 " << n.book_files << "、对话出处 "
              << n.message_sources << "、会话标题 " << n.session_titles << "、导入记录 " << n.course_imports
              << "、停止标记 " << n.message_stops << "、书名页码标记 " << n.label_heads << "、目录索引标记 "
              << n.chunk_skips << "、复习卡片 " << n.review_cards << "、复习记录 " << n.review_log << "、复习设置 "
              << n.review_settings << "、题目出处 " << n.question_sources << "、检索词 " << n.message_queries
              << "、教材语言 " << n.book_languages << "、检索规划设置 " << n.query_planning << std::endl;
  } catch (const std::exception& e) {
    std::cout << "[warn] 清理已删除课程遗留的数据失败：" << e.what() << std::endl;
  }
}

// Every connection holds a descriptor while it lasts; a soft limit of 1,024 (a common
// default) would stop accepting long before the hard limit, which is ours to use.
// Failing leaves the server running within the old limit.
void raise_open_file_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
  const rlim_t old = r.rlim_cur;
  r.rlim_cur = r.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &r) != 0)
    std::cerr << "tessaro-server: open-file limit stays at " << old << ": " << std::strerror(errno) << "\n";
}

// Connection threads live on for later connections (http/connection_threads.h), so what
// the allocator keeps for them stays too. Left to itself, glibc gives up to eight arenas
// per core, and after the first large block is freed it serves blocks of that size from
// the arenas, where they stay once freed: a burst of page loads, each holding a whole
// script file, left 140 MB resident. Large blocks are mapped and unmapped instead, and
// the threads share a few arenas. Must run before any thread is started.
void bound_allocator() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 8);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace

int run_server(const std::vector<std::string>& args) {
  bound_allocator();
  // Read first: a mistyped option, --help and --version make nothing, not even the data directory.
  const ServerArgs a = parse_args(args);
  if (a.unknown) {
    std::cerr << "tessaro-server: unknown option " << *a.unknown << "\n" << usage_text();
    return 2;
  }
  if (a.help || a.version) {
    std::cout << (a.help ? usage_text() : version_text());
    return 0;
  }
  http::ServerLimits limits;
  limits.larger_bodies = api_body_allowances();
  try {
    limits.head_timeout_seconds = head_timeout_seconds(limits.head_timeout_seconds);
  } catch (const std::exception& e) {
    std::cerr << "tessaro-server: " << e.what() << "\n";
    return 1;
  }
  std::filesystem::path data_dir;
  try {
    data_dir = get_data_dir();
  } catch (const std::exception& e) {
    std::cerr << "tessaro-server: " << e.what() << "\n";
    return 1;
  }
  // Read once, before any thread starts; what lives beside the database from here on.
  Settings settings = read_settings();
  // The server starts its OCR workers from its own program (main.cpp).
  settings.ocr_worker_program = "/proc/self/exe";
  std::unique_ptr<Services> owned = make_services(std::move(settings), make_paths(program_dir(), data_dir));
  Services& services = *owned;
  // Every operation opens its connections from here; the table hands it to the endpoints.
  const store::Store database(services.paths.DB_PATH, store::Store::Access::read_write,
                              store::StoreOptions{services.reserve.get(), services.settings.clock});

  // Read before any thread starts, since it leaves the environment here.
  AccessToken access;
  if (!a.no_token) {
    try {
      access = take_access_token();
    } catch (const std::exception& e) {
      std::cerr << "tessaro-server: " << e.what() << "\n";
      return 1;
    }
  }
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
    store::retry_when_full([&] { store::init_db(database); });
  } catch (const store::SchemaTooNew& e) {
    std::cerr << "tessaro-server: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    // A failed migration says which one and that the database is as it was before it.
    std::cerr << "tessaro-server: cannot prepare the database " << services.paths.DB_PATH.string() << ": " << e.what()
              << "\n";
    return 1;
  }
  services.reserve->restore();
  sweep_course_leftovers(database);
  if (a.seed_only) {
    try {
      library::seed_default_course(database, services, a.reseed);
    } catch (const std::exception& e) {
      std::cout.flush();
      std::cerr << "tessaro-server: seeding failed: " << e.what() << "\n";
      return 1;
    }
    std::cout << "种子完成。" << std::endl;
    return 0;
  }
  try {
    library::seed_default_course(database, services, false);
  } catch (const std::exception& e) {
    std::cout << "[warn] 种子失败：" << e.what() << std::endl;
  }

  raise_open_file_limit();
  // Before the socket listens, so that a turn sent the moment the server answers finds
  // the index of the course used last; the other courses warm up once it listens.
  if (services.settings.warm_indexes) retrieval::warm_first(*services.indexes, database);
  const http::RouteTable table = api_table(database, services);
  std::optional<http::HttpServer> server;
  try {
    server.emplace(port, table, services.paths.STATIC_DIR, access.token, *services.head_readers, limits);
    // Only once the socket listens: a launcher that reads the port may connect at once.
    if (a.port_file) write_port_file(*a.port_file, server->port());
  } catch (const std::exception& e) {
    std::cerr << "tessaro-server: " << e.what() << "\n";
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  const BannerToken shown = a.no_token ? BannerToken::off : access.made_here ? BannerToken::made_here : BannerToken::given;
  std::cout << banner(port, data_dir, shown, access.token) << std::flush;
  // From here on threads use the services, and connection threads may outlive this call
  // while the process exits: never destroyed. Before this point a return destroys them.
  static_cast<void>(owned.release());
  // Only now, with the socket listening: neither the banner nor the first answers wait
  // for the rest of the warm-up. Detached: serving never returns, the process ends by
  // exiting wherever the warm-up is, and a thread that has finished frees its resources
  // by itself.
  if (services.settings.warm_indexes) retrieval::start_warm_up(*services.indexes, database).detach();
  server->serve_forever();
}

}  // namespace tessaro::app
