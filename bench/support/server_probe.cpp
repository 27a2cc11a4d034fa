#include "bench/support/server_probe.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tessaro::bench {

constexpr double kSlowSeconds = 1800;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

testing::HttpReply post_slow(int port, const std::string& target, const std::string& body) {
  // token_line() has to end its own line, because the next header follows it directly; size()
  // counts bytes, as Content-Length requires.
  std::string req = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                    testing::token_line() + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
  return testing::http_raw(port, req, kSlowSeconds);
}

testing::HttpReply get_slow(int port, const std::string& target) {
  return testing::http_raw(
      port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + testing::token_line() + "\r\n",
      kSlowSeconds);
}

long proc_status_kib(int pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = field;
  std::string line;
  // The field needs its colon: stol skips the blanks after it and stops before the unit.
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

double proc_cpu_seconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return -1;
  // The command name in parentheses may hold blanks; the fields after it are plain.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  // Skips eleven fields, 3 to 13, so the next two read are utime and stime.
  for (int i = 3; i < 14; ++i) rest >> field;  // state .. cmajflt
  long long utime = 0, stime = 0;
  rest >> utime >> stime;
  // Clock ticks to seconds: 250 ticks at 100 per second give 2.5.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool wait_idle(int pid, double quiet, double limit) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto step = std::chrono::milliseconds(50);
  double last = proc_cpu_seconds(pid);
  double still = 0;
  while (seconds_since(t0) < limit) {
    std::this_thread::sleep_for(step);
    const double now = proc_cpu_seconds(pid);
    // One changed reading restarts the count; 0.3 quiet seconds take about six equal readings in a
    // row.
    still = now == last ? still + 0.05 : 0;
    last = now;
    if (still >= quiet) return true;
  }
  return false;
}

}  // namespace tessaro::bench
