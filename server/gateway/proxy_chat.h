#pragma once
#include "server/http/handler.h"

namespace tessaro::gateway {

// POST /api/chat...: a model call with settings given in the request, either relayed
// as an event stream ("stream" counts as true) or answered with the JSON object found
// in the model's answer. 400 "缺少 baseUrl / apiKey / model" without them.
void api_proxy_chat(http::Handler& h);

}  // namespace tessaro::gateway
