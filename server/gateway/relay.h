#pragma once
// The streamed relay behind stream_llm, with its timeout open to the caller.
#include <functional>
#include <optional>
#include <string>

#include "server/gateway/llm.h"
#include "server/gateway/upstream.h"

namespace tessaro::gateway {

struct RelayOptions {
  double timeout_seconds = LLM_TIMEOUT_SECONDS;  // connecting, and each wait for data
  std::function<void(const std::string&)> on_token;
  const Json* preamble = nullptr;
  std::function<void(const std::optional<std::string>&)> on_error;
};

// Opens `req` (built with stream true) and relays it to `handler` as stream_llm does.
StreamResult relay_stream(http::Handler& handler, const LlmRequest& req, const RelayOptions& options);

}  // namespace tessaro::gateway
