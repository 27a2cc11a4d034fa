// Building the chat-completion request: URL, headers and the pure-ASCII body.
#include "server/gateway/request.h"

#include <stdexcept>

#include "common/errors.h"
#include "common/request_fields.h"

namespace tessaro::gateway {

LlmRequest proxy_body(const Json& base, const Json& api_key, const Json& model, const Json& messages,
                      const Json& temperature, bool stream) {
  LlmRequest req;
  // An absent base URL or key (null) reads as the empty text.
  std::string url = text_value(base, "baseUrl", NotText::typed);
  while (!url.empty() && url.back() == '/') url.pop_back();
  req.url = url + "/chat/completions";

  std::string key = text_value(api_key, "apiKey", NotText::typed);
  // A line break in a header value would let the key inject headers of its own.
  if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw UpstreamError(ErrorCode::model_settings_invalid, "apiKey 含有换行或空字符，无法放入请求头");
  req.headers.push_back("Authorization: Bearer " + key);
  req.headers.push_back("Content-Type: application/json");
  if (stream) req.headers.push_back("Accept: text/event-stream");

  Json body = Json::object();
  body["model"] = model;
  body["messages"] = messages;
  body["stream"] = stream;
  if (!temperature.is_null()) body["temperature"] = temperature;
  req.body = write_json(body, JsonStyle{.indent = -1, .spaced = true, .ascii = true});
  return req;
}

}  // namespace tessaro::gateway
