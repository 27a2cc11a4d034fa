// GET /api/version under 64 concurrent connections, this server next to Python's
// ThreadingHTTPServer; start-up to first answer; idle resident memory.
//   http_bench [seconds-per-run] [connections]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

using namespace tessaro::testing;
using Clock = std::chrono::steady_clock;

namespace {

struct LoadResult {
  double rps, p50_ms, p99_ms;
  long errors;
};

LoadResult load(int port, int connections, double seconds) {
  std::vector<std::vector<double>> lat(static_cast<std::size_t>(connections));
  std::atomic<long> errors{0};
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      while (Clock::now() < end) {
        auto t0 = Clock::now();
        try {
          if (http_get(port, "/api/version").status != 200) ++errors;
        } catch (...) {
          ++errors;
        }
        lat[static_cast<std::size_t>(c)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0 : all[static_cast<std::size_t>(p * static_cast<double>(all.size() - 1))]; };
  return {static_cast<double>(all.size()) / seconds, pct(0.5), pct(0.99), errors.load()};
}

long rss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int start_python(int port) {
  int pid = ::fork();
  if (pid == 0) {
    ::execlp("python3", "python3", TESSARO_PY_SERVER, std::to_string(port).c_str(), nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    try {
      if (http_get(port, "/").status == 200) break;
    } catch (...) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

double startup_ms() {
  // From fork to the first 200, on an empty data directory, polling as fast as possible.
  auto t0 = Clock::now();
  ServerOptions o;
  o.wait_ready = false;
  ServerProcess s(o);
  while (true) {
    try {
      if (http_get(s.port(), "/api/version").status == 200) break;
    } catch (...) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::stod(argv[1]) : 5;
  const int conns = argc > 2 ? std::stoi(argv[2]) : 64;

  std::vector<double> starts;
  for (int i = 0; i < 5; ++i) starts.push_back(startup_ms());
  std::sort(starts.begin(), starts.end());

  ServerProcess ours;
  long idle_rss = rss_kb(ours.pid());
  LoadResult a = load(ours.port(), conns, seconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long after_rss = rss_kb(ours.pid());

  int py_port = free_port();
  int py = start_python(py_port);
  LoadResult b = load(py_port, conns, seconds);
  ::kill(py, SIGKILL);
  ::waitpid(py, nullptr, 0);

  std::printf("GET /api/version, %d concurrent connections, %.0f s each\n", conns, seconds);
  std::printf("%-28s %12s %10s %10s %8s\n", "server", "requests/s", "p50 ms", "p99 ms", "errors");
  std::printf("%-28s %12.0f %10.3f %10.3f %8ld\n", "tessaro-server", a.rps, a.p50_ms, a.p99_ms, a.errors);
  std::printf("%-28s %12.0f %10.3f %10.3f %8ld\n", "python ThreadingHTTPServer", b.rps, b.p50_ms, b.p99_ms, b.errors);
  std::printf("throughput ratio: %.1fx\n", b.rps > 0 ? a.rps / b.rps : 0.0);
  std::printf("start-up to first 200 (empty data dir, median of 5): %.1f ms (min %.1f, max %.1f)\n", starts[2],
              starts[0], starts[4]);
  std::printf("idle RSS: %ld kB at start, %ld kB after the load\n", idle_rss, after_rss);
  return 0;
}
