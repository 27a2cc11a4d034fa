#pragma once
// The chat-completion request: URL, headers and body. Arguments stay JSON values
// because the callers pass what requests and rows hold (absent, null or text).
#include <string>
#include <vector>

#include "common/json_writer.h"

namespace tessaro::gateway {

struct LlmRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // pure ASCII JSON
};

// `base` with its trailing slashes cut, then "/chat/completions"; the key as a bearer
// token; temperature left out only when absent (null). Throws std::runtime_error when
// the base URL or key is not text, or the key would break its header line.
LlmRequest proxy_body(const Json& base, const Json& api_key, const Json& model, const Json& messages,
                      const Json& temperature, bool stream);

}  // namespace tessaro::gateway
