#include "server/gateway/proxy_chat.h"

#include <stdexcept>

#include "common/errors.h"
#include "common/request_fields.h"
#include "common/truthiness.h"
#include "server/gateway/answer.h"
#include "server/gateway/relay.h"
#include "server/gateway/upstream_call.h"

namespace tessaro::gateway {
void api_proxy_chat(http::Handler& h) {
  Json body = h.read_json_or_400();
  if (!body.is_object())
    throw std::runtime_error(std::string("request body is a JSON ") + body.type_name() + ", not an object");
  Json base = get_or(body, "baseUrl", "");
  Json api_key = get_or(body, "apiKey", "");
  Json model = get_or(body, "model", "");
  Json temperature = get_or(body, "temperature", nullptr);
  Json messages = get_or(body, "messages", Json::array());
  Json stream = get_or(body, "stream", false);
  if (counts_false(base) || counts_false(api_key) || counts_false(model))
    throw HttpError(ErrorCode::model_not_configured, "缺少 baseUrl / apiKey / model");

  if (!counts_false(stream)) {
    upstream_call([&] { return stream_llm(h, base, api_key, model, messages, temperature); });
    return;
  }
  h._send_json(200, upstream_call([&] { return call_llm_json(base, api_key, model, messages, temperature); }));
}

}  // namespace tessaro::gateway
