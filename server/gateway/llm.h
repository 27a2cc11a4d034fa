#pragma once
// The chat-completion client: request building, one-shot JSON calls and the streamed
// relay. Arguments stay JSON values because the callers pass what requests and rows
// hold (absent, null or text). Failures throw UpstreamError with the learner-facing
// message (callers answer 502), except where a message "without prefix" is a plain
// std::runtime_error description, which is also answered 502 by callers.
#include <functional>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "server/http/handler.h"

namespace tessaro::gateway {

struct LlmRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // pure ASCII JSON
};

LlmRequest proxy_body(const Json& base, const Json& api_key, const Json& model, const Json& messages,
                      const Json& temperature, bool stream);

// The JSON object found in the model's answer.
Json call_llm_json(const Json& base, const Json& api_key, const Json& model, const Json& messages,
                   const Json& temperature);

struct StreamResult {
  std::string text;                  // every piece received, in order
  std::optional<std::string> error;  // set when the service's stream broke off
};

// What stream_llm throws when the client has gone before the response head could be
// written; there is nobody left to answer.
struct ClientGone : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Relays a streamed answer to `handler` as server-sent events. Throws (nothing written)
// when the request cannot be opened or the client has gone before the head.
StreamResult stream_llm(http::Handler& handler, const Json& base, const Json& api_key, const Json& model,
                        const Json& messages, const Json& temperature,
                        const std::function<void(const std::string&)>& on_token = {},
                        const Json* preamble = nullptr,
                        const std::function<void(const std::optional<std::string>&)>& on_error = {});

}  // namespace tessaro::gateway
