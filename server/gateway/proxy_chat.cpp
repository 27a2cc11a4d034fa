/*
 * Checks the model settings of a chat request, then either relays the answer as events or sends
 * one JSON object, with the model call wrapped in upstream_call either way.
 */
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
  const Json base = get_or(body, "baseUrl", "");
  const Json api_key = get_or(body, "apiKey", "");
  const ModelCall call{setting_text(base), setting_text(api_key), get_or(body, "model", ""),
                       get_or(body, "temperature", nullptr), get_or(body, "messages", Json::array())};
  const bool stream = !counts_false(get_or(body, "stream", false));
  // Tested before any output, so a lacking setting still gets a proper error; messages and
  // temperature are not checked here.
  if (counts_false(base) || counts_false(api_key) || counts_false(call.model))
    throw HttpError(ErrorCode::model_not_configured, "缺少 baseUrl / apiKey / model");

  if (stream) {
    upstream_call([&] { return stream_llm(h, call); });
    return;
  }
  // The call finishes before _send_json runs, so its failure leaves no 200 behind.
  h._send_json(200, upstream_call([&] { return call_llm_json(call); }));
}

}  // namespace tessaro::gateway
