// GET /api/version under 64 concurrent connections: this server, Python's
// ThreadingHTTPServer and the floor (floor_server.h) in alternating rounds of one sitting,
// medians reported; start-up to first answer; resident memory and threads after bursts.
//   http_bench [seconds-per-run] [connections] [rounds] [burst-connections]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/http/floor_server.h"
#include "bench/support/server_probe.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

using namespace tessaro::testing;
using tessaro::bench::proc_status_kib;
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One server's rounds: each figure is the median over the rounds, errors their sum.
struct Rounds {
  const char* name;
  int port;
  std::vector<LoadResult> runs;

  LoadResult summary() const {
    auto med = [&](double LoadResult::*f) {
      std::vector<double> v;
      for (const auto& r : runs) v.push_back(r.*f);
      return median(v);
    };
    long errors = 0;
    for (const auto& r : runs) errors += r.errors;
    return {med(&LoadResult::rps), med(&LoadResult::p50_ms), med(&LoadResult::p99_ms), errors};
  }
};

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

// Resident memory and thread count of `pid` once the connections of a load have closed.
void print_footprint(const std::string& when, int pid) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("  %-52s RSS %7ld kB, %4ld threads\n", when.c_str(), proc_status_kib(pid, "VmRSS:"),
              proc_status_kib(pid, "Threads:"));
}

// The largest file the front end loads, as the static path that names it: the request of
// a page load that allocates most on its connection's thread.
std::pair<std::string, std::uintmax_t> largest_static_file() {
  const std::filesystem::path root = source_dir() / "static";
  std::pair<std::string, std::uintmax_t> best{"/", 0};
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.file_size() > best.second)
      best = {"/static/" + std::filesystem::relative(e.path(), root).generic_string(), e.file_size()};
  return best;
}

// `n` connections open at once (each holds a thread of the server), then `target`
// requested on every one and the answers read to their end.
int held_burst(int port, int n, const std::string& target) {
  std::vector<OpenConnection> conns;
  for (int i = 0; i < n; ++i) conns.emplace_back(port);
  for (auto& c : conns) c.send(request_text(port, "GET", target));
  int ok = 0;
  for (auto& c : conns) ok += c.read_to_close().starts_with("HTTP/1.0 200 OK");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::stod(argv[1]) : 5;
  const int conns = argc > 2 ? std::stoi(argv[2]) : 64;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
  const int burst = argc > 4 ? std::stoi(argv[4]) : 256;

  std::vector<double> starts;
  for (int i = 0; i < 5; ++i) starts.push_back(startup_ms());
  std::sort(starts.begin(), starts.end());

  ServerProcess ours;
  const long idle_rss = proc_status_kib(ours.pid(), "VmRSS:");
  const int py_port = free_port();
  const int py = start_python(py_port);
  // The floor as one accept loop, and as one loop per core sharing the listening socket.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  tessaro::bench::FloorServer floor(1), floor_cores(cores);
  const std::string per_core = "floor, " + std::to_string(cores) + " loops";

  std::vector<Rounds> servers = {
      {"tessaro-server", ours.port(), {}},
      {"python ThreadingHTTPServer", py_port, {}},
      {"floor, 1 loop", floor.port(), {}},
      {per_core.c_str(), floor_cores.port(), {}},
  };
  for (int r = 0; r < rounds; ++r)
    for (auto& s : servers) s.runs.push_back(load(s.port, conns, seconds));
  ::kill(py, SIGKILL);
  ::waitpid(py, nullptr, 0);

  std::printf("GET /api/version, %d concurrent connections, %d rounds of %.0f s each, medians\n", conns, rounds,
              seconds);
  std::printf("%-28s %12s %10s %10s %8s\n", "server", "requests/s", "p50 ms", "p99 ms", "errors");
  std::vector<double> rps;
  for (const auto& s : servers) {
    const LoadResult m = s.summary();
    rps.push_back(m.rps);
    std::printf("%-28s %12.0f %10.3f %10.3f %8ld\n", s.name, m.rps, m.p50_ms, m.p99_ms, m.errors);
  }
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("ours / python: %.1fx   ours / floor: %.2f (1 loop), %.2f (%d loops)\n", ratio(rps[0], rps[1]),
              ratio(rps[0], rps[2]), ratio(rps[0], rps[3]), cores);
  std::printf("start-up to first 200 (empty data dir, median of 5): %.1f ms (min %.1f, max %.1f)\n", starts[2],
              starts[0], starts[4]);
  std::printf("tessaro-server footprint:\n  %-44s RSS %6ld kB\n", "idle at start", idle_rss);
  print_footprint("after the rounds", ours.pid());
  const auto [file, size] = largest_static_file();
  for (int i = 1; i <= 2; ++i) {
    const int ok = held_burst(ours.port(), burst, file);
    print_footprint("after " + std::to_string(burst) + " connections at once, burst " + std::to_string(i) + " (" +
                        std::to_string(ok) + " answered)",
                    ours.pid());
  }
  std::printf("  (each requested %s, %ju bytes)\n", file.c_str(), size);
  return 0;
}
