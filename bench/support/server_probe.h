#pragma once
// Benchmarks that drive a built server: requests that may run for minutes, and the
// server process's memory as the kernel reports it.
#include <chrono>
#include <string>

#include "tests/support/http_client.h"

namespace tessaro::bench {

double seconds_since(std::chrono::steady_clock::time_point t0);

// POST with a JSON body and GET, waiting up to 30 minutes for the answer.
testing::HttpReply post_slow(int port, const std::string& target, const std::string& body);
testing::HttpReply get_slow(int port, const std::string& target);

// A figure of /proc/PID/status in KiB, e.g. "VmHWM:" (peak resident memory) or "VmRSS:"
// (resident now); -1 when the process or the figure is not there.
long proc_status_kib(int pid, const char* field);
// CPU time the process has used, user and system, in seconds (/proc/PID/stat); -1 when
// the process is not there.
double proc_cpu_seconds(int pid);
// Waits until the process has used no CPU for `quiet` seconds in a row (its background
// work is done), for at most `limit` seconds; gives whether it went quiet.
bool wait_idle(int pid, double quiet = 0.3, double limit = 120);

}  // namespace tessaro::bench
