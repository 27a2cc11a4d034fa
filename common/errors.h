#pragma once
// Failures carry one message, which is what the learner sees. The HTTP router is the
// only place that turns them into answers: an ApiError is answered with its status and
// {"error": message} followed by its extra members; ClientGone is not answered at all;
// anything else derived from std::exception becomes 500 with its description.
#include <stdexcept>
#include <string>

#include "common/json_writer.h"

namespace tessaro {

struct ApiError : std::runtime_error {
  int status;
  Json extra;  // members written after "error", in order (an object)

  ApiError(int status_code, const std::string& message, Json extra_members = Json::object())
      : std::runtime_error(message), status(status_code), extra(std::move(extra_members)) {}

  // {"error": message, ...extra}
  Json answer() const {
    Json body{{"error", what()}};
    for (const auto& [key, value] : extra.items()) body[key] = value;
    return body;
  }
};

// A refusal of the request itself (400, 403, 404, ...).
struct HttpError : ApiError {
  HttpError(int status_code, const std::string& message) : ApiError(status_code, message) {}
};

// A failure of the chat-completion service (answered 502).
struct UpstreamError : ApiError {
  explicit UpstreamError(const std::string& message, Json extra_members = Json::object())
      : ApiError(502, message, std::move(extra_members)) {}
};

// The client went away before anything could be written: there is nobody to answer.
struct ClientGone : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tessaro
