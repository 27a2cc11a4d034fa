/*
 * Sends requests, times them on a steady clock, and gathers the times by operation for
 * percentiles. request leaves the status to its caller; request_ok and both timing functions throw
 * on anything but a 200, so a failed request yields no time. time_to_model runs the request on a
 * second thread while the calling thread watches the fake model.
 */
#include "bench/year/timing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace tessaro::bench::year {
namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void require_ok(const testing::HttpReply& r, const std::string& method, const std::string& target) {
  if (r.status == 200) return;
  // A status of 0 is reported as no answer; otherwise the body is cut to 300 bytes to keep the
  // message short.
  throw std::runtime_error(method + " " + target + " answered " +
                           (r.status ? r.status_line + ": " + r.body.substr(0, 300) : "nothing in time"));
}

}  // namespace

testing::HttpReply request(int port, const std::string& method, const std::string& target, const std::string& body) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (method == "POST") headers.emplace_back("Content-Type", "application/json");
  return testing::http_raw(port, testing::request_text(port, method, target, body, headers), kRequestLimitSeconds);
}

testing::HttpReply request_ok(int port, const std::string& method, const std::string& target,
                              const std::string& body) {
  testing::HttpReply r = request(port, method, target, body);
  require_ok(r, method, target);
  return r;
}

double time_request(int port, const std::string& method, const std::string& target, const std::string& body) {
  const auto t0 = Clock::now();
  request_ok(port, method, target, body);
  return ms_between(t0, Clock::now());
}

double time_to_model(int port, fake_llm::FakeLlm& llm, const std::string& target, const std::string& body) {
  // Read before sending, so it is the index the next model request will get: with 3 recorded, the
  // wait is for index 3. Another request reaching the model meanwhile would be taken for this one.
  const std::size_t index = llm.request_count();
  testing::HttpReply reply;
  std::exception_ptr failure;
  std::atomic<bool> answered{false};
  const auto t0 = Clock::now();
  std::thread client([&] {
    try {
      reply = request(port, "POST", target, body);
    } catch (...) {
      // An exception leaving the thread's function would end the program, so it is carried over
      // and rethrown after the join.
      failure = std::current_exception();
    }
    answered = true;
  });
  // The wait wakes the moment the request is recorded; the slices only let an answer
  // that never calls the model (an error) end the wait.
  bool arrived = false;
  while (!arrived && !answered && ms_between(t0, Clock::now()) < kRequestLimitSeconds * 1000)
    arrived = llm.wait_request(index, 0.05);
  // Taken before the join, so reading the rest of the answer is not counted. The join also makes
  // reply and failure ready to read here.
  const auto t1 = Clock::now();
  client.join();
  // The answer may have ended the loop just before the model request was seen, so look once more
  // without waiting.
  arrived = arrived || llm.wait_request(index, 0);
  if (failure) std::rethrow_exception(failure);
  require_ok(reply, "POST", target);
  if (!arrived) throw std::runtime_error("POST " + target + " answered 200 but never called the model");
  return ms_between(t0, t1);
}

void Samples::add(const std::string& op, double ms) {
  auto [it, fresh] = ms_.try_emplace(op);
  if (fresh) order_.push_back(op);
  it->second.push_back(ms);
}

const std::vector<double>& Samples::of(const std::string& op) const {
  // Static, so the reference returned for an unknown operation stays valid.
  static const std::vector<double> none;
  auto it = ms_.find(op);
  return it == ms_.end() ? none : it->second;
}

double percentile(std::vector<double> ms, double p) {
  if (ms.empty()) return 0;
  std::sort(ms.begin(), ms.end());
  // For 10 values p50 gives rank 5, the fifth smallest, and p99 gives ceil(9.9) = 10, the largest.
  // The clamp lifts rank 0, from p = 0, to 1.
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(ms.size())));
  return ms[std::clamp<std::size_t>(rank, 1, ms.size()) - 1];
}

}  // namespace tessaro::bench::year
