// Pages of one PDF at 1000 pixels three ways in one run, page by page in turn:
// `mutool draw` (a process per page, the peer), the page endpoint of a running server
// with the image not cached yet (each page is asked for the first time), and the same
// request again, the image cached. Prints the medians and the ratios.
//
//   pages_bench FILE.pdf [PAGES] [MUTOOL]        (defaults: 50, mutool)
//
// Then a burst: 128 requests for as many pages at the largest width at once, on a fresh
// server, with the server's peak resident memory and how the requests were answered
// (renders run in as many slots as the server has cores; the rest wait in order).
//
// The server gets a data directory of its own with the file as a book's original. Before
// timing, the reader's first request (the outline) opens the book, as it does for the
// learner: opening it is timed apart.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/server_probe.h"
#include "server/library/course_rows.h"
#include "server/library/pdf_pool.h"
#include "server/store/book_files.h"
#include "server/store/db.h"
#include "tests/support/server_process.h"

extern char** environ;

namespace {

using namespace tessaro;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kWidth = 1000;

struct Way {
  const char* name;
  std::function<std::size_t(int page)> draw;  // PNG bytes; 0 for a failure
  std::vector<double> ms;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// Runs a command with its output thrown away; the size of the file it wrote.
std::size_t run_mutool(const std::string& mutool, const std::string& pdf, const fs::path& dir, int page) {
  const std::string out = (dir / "x%d.png").string(), number = std::to_string(page), width = std::to_string(kWidth);
  std::vector<std::string> args = {mutool, "draw", "-q", "-w", width, "-o", out, pdf, number};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, mutool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  std::error_code ec;
  const auto size = fs::file_size(dir / ("x" + number + ".png"), ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

// A data directory whose one course has `pdf` as a book with its original; gives the
// book's resource id.
std::string make_library(const fs::path& dir, const std::string& pdf, int pages) {
  std::ifstream in(pdf, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const store::Store s(dir / "tutor.db");
  store::init_db(s);
  const std::string cid = store::uid(), rid = store::uid();
  store::PendingBooks books(s);
  const store::BookFile file = books.write(rid, "pdf", bytes.str());
  store::Db db(s);
  library::insert_course(db, library::CourseRecord{cid, "bench", "", "", "", "", "", 0.7, "qa", store::now_iso(db)});
  library::insert_resource(db, rid, cid, fs::path(pdf).filename().string(), "pdf", store::now_iso(db), 0);
  library::insert_resource_file(db, rid, file, pages);
  db.commit();
  books.keep();
  return rid;
}

// The width in the PNG's IHDR chunk, 0 when it is no PNG.
int png_width(const std::string& png) {
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return 0;
  int v = 0;
  for (std::size_t i = 16; i < 20; ++i) v = (v << 8) | static_cast<unsigned char>(png[i]);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pages_bench FILE.pdf [PAGES] [MUTOOL]\n");
    return 2;
  }
  const std::string pdf = argv[1];
  const int samples = argc > 2 ? std::max(2, std::atoi(argv[2])) : 50;
  const std::string mutool = argc > 3 ? argv[3] : "mutool";
  const fs::path scratch = testing::make_temp_dir("pages-bench");
  const fs::path out_dir = scratch / "mutool", data_dir = scratch / "data";
  fs::create_directories(out_dir);
  fs::create_directories(data_dir);

  int pages = 0;
  std::string rid;
  try {
    library::PdfPool pool;
    pages = pool.take(pdf)->pages;
    rid = make_library(data_dir, pdf, pages);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot open %s: %s\n", pdf.c_str(), e.what());
    return 2;
  }
  testing::ServerOptions options;
  options.data_dir = data_dir;
  testing::ServerProcess server(options);
  const int port = server.port();
  auto t0 = Clock::now();
  const bool opened = bench::get_slow(port, "/api/resources/" + rid + "/outline").status == 200;
  const double open_ms = bench::seconds_since(t0) * 1e3;

  auto endpoint = [&](int page) -> std::size_t {
    const testing::HttpReply r = bench::get_slow(port, "/api/resources/" + rid + "/pages/" + std::to_string(page) +
                                                           ".png?width=" + std::to_string(kWidth));
    return r.status == 200 && png_width(r.body) == kWidth ? r.body.size() : 0;
  };
  std::vector<Way> ways = {
      {"mutool draw -w 1000 (a process per page)", [&](int page) { return run_mutool(mutool, pdf, out_dir, page); }, {}},
      {"GET .../pages/N.png, not cached", endpoint, {}},
      {"GET .../pages/N.png, cached", endpoint, {}},
  };
  std::size_t failures = opened ? 0 : 1;
  for (int i = 0; i < samples; ++i) {
    const int page = 1 + static_cast<int>(static_cast<long long>(i) * (pages - 1) / (samples - 1));
    for (Way& way : ways) {
      const auto start = Clock::now();
      std::size_t bytes = 0;
      try {
        bytes = way.draw(page);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s, page %d: %s\n", way.name, page, e.what());
      }
      way.ms.push_back(bench::seconds_since(start) * 1e3);
      if (bytes == 0) ++failures;
    }
  }
  server.kill_now();

  // The burst, on a server of its own: nothing drawn or cached before.
  constexpr int kBurst = 128;
  testing::ServerProcess fresh(options);
  bench::get_slow(fresh.port(), "/api/resources/" + rid + "/outline");
  const long rss_before = bench::proc_status_kib(fresh.pid(), "VmRSS:");
  std::vector<std::future<int>> burst;
  const auto burst_start = Clock::now();
  for (int i = 0; i < kBurst; ++i) {
    const int page = 1 + static_cast<int>(static_cast<long long>(i) * (pages - 1) / (kBurst - 1));
    burst.push_back(std::async(std::launch::async, [&, page] {
      return bench::get_slow(fresh.port(), "/api/resources/" + rid + "/pages/" + std::to_string(page) + ".png?width=2000")
          .status;
    }));
  }
  std::map<int, int> statuses;
  for (auto& f : burst) ++statuses[f.get()];
  const double burst_s = bench::seconds_since(burst_start);
  const long peak = bench::proc_status_kib(fresh.pid(), "VmHWM:");
  fresh.kill_now();
  fs::remove_all(scratch);

  std::printf("%s: %d pages, %d drawn at %d px; the server's first request (outline, opening it) took %.1f ms\n\n",
              pdf.c_str(), pages, samples, kWidth, open_ms);
  std::printf("%-46s %9s %9s\n", "way", "p50 ms", "p90 ms");
  for (const Way& way : ways)
    std::printf("%-46s %9.2f %9.2f\n", way.name, percentile(way.ms, 0.5), percentile(way.ms, 0.9));
  const double peer = percentile(ways[0].ms, 0.5);
  std::printf("\nnot cached / mutool         = %.2f  (target <= 1.3)\n", percentile(ways[1].ms, 0.5) / peer);
  std::printf("cached p50                  = %.3f ms  (target < 2)\n", percentile(ways[2].ms, 0.5));
  std::printf("\n%d pages at 2000 px asked at once: %.1f s; server resident %.1f MiB before, peak %.1f MiB "
              "(target < 400)\n  answers:",
              kBurst, burst_s, static_cast<double>(rss_before) / 1024, static_cast<double>(peak) / 1024);
  for (const auto& [status, n] : statuses) std::printf(" %d x%d", status, n);
  std::printf("\n");
  if (failures) std::printf("failures: %zu\n", failures);
  return failures ? 1 : 0;
}
