// Building the chat-completion request: URL, headers and the pure-ASCII body.
#include "server/gateway/request.h"

#include <stdexcept>

#include "common/errors.h"

namespace tessaro::gateway {

namespace {

// The result refers into `s`, so it is valid only while that SettingText lives. `key` only names
// the setting in the error.
const std::string& text_of(const SettingText& s, std::string_view key) {
  if (!s.not_text.empty())
    throw UpstreamError(ErrorCode::model_settings_invalid, std::string(key) + " 必须是文本，收到的是 " + s.not_text);
  return s.text;
}

}  // namespace

SettingText setting_text(const Json& value) {
  if (value.is_string()) return {value.get<std::string>(), ""};
  // Null leaves both strings empty, so text_of accepts it as "" and a null key still yields an
  // "Authorization: Bearer " header.
  if (value.is_null()) return {};
  return {"", value.type_name()};
}

SettingText setting_text(const Scalar& value) {
  if (const std::string* text = value.if_text()) return {*text, ""};
  if (value.is_null()) return {};
  // Going through Json gives both overloads the same type names: a Scalar holding true is refused
  // as "boolean".
  return {"", to_json(value).type_name()};
}

LlmRequest proxy_body(const ModelCall& call, bool stream) {
  LlmRequest req;
  std::string url = text_of(call.base_url, "baseUrl");
  while (!url.empty() && url.back() == '/') url.pop_back();
  req.url = url + "/chat/completions";

  const std::string& key = text_of(call.api_key, "apiKey");
  // A line break in a header value would let the key inject headers of its own.
  if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw UpstreamError(ErrorCode::model_settings_invalid, "apiKey 含有换行或空字符，无法放入请求头");
  req.headers.push_back("Authorization: Bearer " + key);
  req.headers.push_back("Content-Type: application/json");
  if (stream) req.headers.push_back("Accept: text/event-stream");

  // Keys are written in the order assigned here, and the tests compare that order byte for byte.
  Json body = Json::object();
  body["model"] = call.model;
  body["messages"] = call.messages;
  body["stream"] = stream;
  // Only null is left out; testing for a false-like value instead would drop a temperature of 0.
  if (!call.temperature.is_null()) body["temperature"] = call.temperature;
  req.body = write_json(body, JsonStyle{.indent = -1, .spaced = true, .ascii = true});
  return req;
}

}  // namespace tessaro::gateway
