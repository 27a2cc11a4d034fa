#pragma once
// One timed request against a running server, in milliseconds. Every request has a
// time limit, and an answer other than 200 throws with what the server said, so a
// broken endpoint never passes for a fast one.
#include <map>
#include <string>
#include <vector>

#include "tests/fake_llm/fake_llm.h"
#include "tests/support/http_client.h"

namespace tessaro::bench::year {

// Limit for one request; the slowest on the year database, a course export, takes a
// second or two.
inline constexpr double kRequestLimitSeconds = 300;

// Sends the request (a JSON body for a POST) and reads the whole answer, within the limit.
testing::HttpReply request(int port, const std::string& method, const std::string& target,
                           const std::string& body = "");
// The same, throwing unless the answer is a 200.
testing::HttpReply request_ok(int port, const std::string& method, const std::string& target,
                              const std::string& body = "");

// The whole request, first byte sent to last byte read.
double time_request(int port, const std::string& method, const std::string& target, const std::string& body = "");

// From the first byte sent until `llm` has the model request the server makes for it
// (the time a learner waits before the model can start); the answer is then read to
// its end and must be a 200.
double time_to_model(int port, fake_llm::FakeLlm& llm, const std::string& target, const std::string& body);

// Milliseconds per operation, in the order operations first got one.
class Samples {
 public:
  void add(const std::string& op, double ms);
  const std::vector<std::string>& order() const { return order_; }
  const std::vector<double>& of(const std::string& op) const;

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::vector<double>> ms_;
};

// The nearest-rank percentile `p` (0 to 100) of `ms`; 0 for none.
double percentile(std::vector<double> ms, double p);

}  // namespace tessaro::bench::year
