#pragma once
// The streamed relay: the service's streamed answer passed on to the learner as
// server-sent events, one flushed event per piece, always ending with "[DONE]".
#include <functional>
#include <optional>
#include <string>

#include "common/json_writer.h"
#include "server/gateway/request.h"
#include "server/gateway/upstream.h"
#include "server/http/handler.h"

namespace tessaro::gateway {

struct StreamResult {
  std::string text;                  // every piece received, in order
  std::optional<std::string> error;  // set when the service's stream broke off
  bool client_left = false;          // the learner went away before the service's body ended
};

// Relays a streamed answer to `handler`. Before anything is written, a request that
// cannot be opened throws (UpstreamError, see open_llm) and a client that has gone
// throws ClientGone; once the head is written, failures become an error event, which
// carries no code: the page reads it as the reply breaking off.
StreamResult stream_llm(http::Handler& handler, const ModelCall& call,
                        const std::function<void(const std::string&)>& on_token = {},
                        const Json* preamble = nullptr,
                        const std::function<void(const std::optional<std::string>&)>& on_error = {});

struct RelayOptions {
  double timeout_seconds = LLM_TIMEOUT_SECONDS;  // connecting, and each wait for data
  std::function<void(const std::string&)> on_token;
  const Json* preamble = nullptr;
  std::function<void(const std::optional<std::string>&)> on_error;
};

// Opens `req` (built with stream true) and relays it to `handler` as stream_llm does,
// with the timeout open to the caller.
StreamResult relay_stream(http::Handler& handler, const LlmRequest& req, const RelayOptions& options);

}  // namespace tessaro::gateway
