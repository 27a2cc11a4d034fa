// Draws pages of one PDF at 1000 pixels three ways in one run, page by page in turn:
// `mutool draw` (a process per page, the peer), our drawing with no image cached, and
// our drawing again with the image cached. Prints the medians and the ratios.
//
//   pages_bench FILE.pdf [PAGES] [MUTOOL]        (defaults: 50, mutool)
//
// Each of our ways is a function of the page number that gives the PNG's size, so the
// same loop can time any other way of getting a page (an HTTP request, say).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "server/library/page_image_cache.h"

extern char** environ;

namespace {

using namespace tessaro::library;
using Clock = std::chrono::steady_clock;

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
std::size_t run_mutool(const std::string& mutool, const std::string& pdf, const std::filesystem::path& dir, int page) {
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
  const auto size = std::filesystem::file_size(dir / ("x" + number + ".png"), ec);
  return ec ? 0 : static_cast<std::size_t>(size);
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
  const auto dir = std::filesystem::temp_directory_path() / ("pages-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  PdfPool pool;
  PdfPool no_pool(0);  // opens the book for every page, as a process of its own does
  PageImageCache cache;
  int pages = 0;
  auto t0 = Clock::now();
  try {
    pages = pool.take(pdf)->pages;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot open %s: %s\n", pdf.c_str(), e.what());
    return 2;
  }
  const double open_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

  auto ours = [&](int page) { return cached_page_image(cache, pool, "bench", pdf, page, kWidth)->png.size(); };
  std::vector<Way> ways = {
      {"mutool draw -w 1000 (a process per page)", [&](int page) { return run_mutool(mutool, pdf, dir, page); }, {}},
      {"ours, not cached, document kept open", ours, {}},
      {"ours, not cached, document opened per page",
       [&](int page) { return render_page(no_pool, pdf, page, kWidth).png.size(); }, {}},
      {"ours, cached", ours, {}},
  };
  std::size_t failures = 0;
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
      way.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (bytes == 0) ++failures;
    }
  }
  std::filesystem::remove_all(dir);

  std::printf("%s: %d pages, %d drawn at %d px; opening it took %.1f ms\n\n", pdf.c_str(), pages, samples, kWidth,
              open_ms);
  std::printf("%-46s %9s %9s\n", "way", "p50 ms", "p90 ms");
  for (const Way& way : ways)
    std::printf("%-46s %9.2f %9.2f\n", way.name, percentile(way.ms, 0.5), percentile(way.ms, 0.9));
  const double peer = percentile(ways[0].ms, 0.5);
  std::printf("\nnot cached / mutool         = %.2f  (target <= 1.3)\n", percentile(ways[1].ms, 0.5) / peer);
  std::printf("opened per page / mutool    = %.2f\n", percentile(ways[2].ms, 0.5) / peer);
  std::printf("cached p50                  = %.3f ms  (target < 2)\n", percentile(ways[3].ms, 0.5));
  if (failures) std::printf("failures: %zu\n", failures);
  return failures ? 1 : 0;
}
