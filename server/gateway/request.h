#pragma once
// The chat-completion request: URL, headers and body.
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "common/scalar.h"

namespace tessaro::gateway {

struct LlmRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // pure ASCII JSON
};

// A base URL or API key as the settings hold it: its text ("" for null), or for any
// other value the name of its JSON type, which proxy_body refuses.
struct SettingText {
  std::string text;
  std::string not_text;  // "number", "array", ... for a value that is not text; "" for text
};
SettingText setting_text(const Json& value);
SettingText setting_text(const Scalar& value);

// What one chat-completion call sends. The model, the temperature and the messages go
// upstream exactly as given: a request's model or temperature of any JSON type included.
struct ModelCall {
  SettingText base_url, api_key;
  Json model;
  Json temperature;  // null leaves it out
  Json messages;
};

// The base URL with its trailing slashes cut, then "/chat/completions"; the key as a
// bearer token. Throws UpstreamError model_settings_invalid "<baseUrl|apiKey> 必须是文本，
// 收到的是 <JSON type>" for a base URL or key that is not text, and when the key would
// break its header line.
LlmRequest proxy_body(const ModelCall& call, bool stream);

}  // namespace tessaro::gateway
