#pragma once
// Failures carry a code and one message, which is what the learner sees. The HTTP router
// is the only place that turns them into answers: an ApiError is answered with its
// code's status, the header X-Tessaro-Error naming the code, and {"error": message}
// followed by its extra members; ClientGone is not answered at all; anything else
// derived from std::exception becomes 500 `internal` with its description.
#include <stdexcept>
#include <string>

#include "common/error_codes.h"
#include "common/json_writer.h"

namespace tessaro {

struct ApiError : std::runtime_error {
  ErrorCode code;
  int status;               // error_status(code), always
  Json extra;               // members written after "error", in order (an object)
  int upstream_status = 0;  // the model service's own status, 0 when it gave none

  ApiError(ErrorCode error_code, const std::string& message, Json extra_members = Json::object(),
           int service_status = 0)
      : std::runtime_error(message),
        code(error_code),
        status(error_status(error_code)),
        extra(std::move(extra_members)),
        upstream_status(service_status) {}

  // {"error": message, ...extra}
  Json answer() const {
    Json body{{"error", what()}};
    for (const auto& [key, value] : extra.items()) body[key] = value;
    return body;
  }
};

// A refusal of the request itself (400, 403, 404, ...).
struct HttpError : ApiError {
  HttpError(ErrorCode error_code, const std::string& message) : ApiError(error_code, message) {}
};

// A failure of the chat-completion service. REQUIRES: one of the upstream codes of the
// table (502). `service_status` is the status the service answered with, if it did.
struct UpstreamError : ApiError {
  UpstreamError(ErrorCode error_code, const std::string& message, Json extra_members = Json::object(),
                int service_status = 0)
      : ApiError(error_code, message, std::move(extra_members), service_status) {}
};

// The client went away before anything could be written: there is nobody to answer.
struct ClientGone : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tessaro
