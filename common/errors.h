#pragma once
// Failures carry one message, which is what the learner sees. The HTTP router is the
// only place that turns them into answers: HttpError keeps its status, UpstreamError
// becomes 502, anything else derived from std::exception becomes 500.
#include <stdexcept>
#include <string>

namespace tessaro {

struct HttpError : std::runtime_error {
  int status;
  HttpError(int status_code, const std::string& message)
      : std::runtime_error(message), status(status_code) {}
};

// A failure of the chat-completion service (answered 502).
struct UpstreamError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tessaro
