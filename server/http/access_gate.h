#pragma once
// The access token check in front of everything but the page's own files: the server
// listens on the loopback address, which every local account reaches, so only a request
// that shows the token of this start may read or change anything.
#include <string>
#include <string_view>

#include "server/http/handler.h"

namespace tessaro::http {

// The answer of a request without the right token.
inline constexpr std::string_view kTokenRequired = "需要访问令牌：请从 Veltora 窗口打开，或使用启动时显示的地址";

// Whether the request shows `token`: as the cookie token_cookie_name(port), as
// "Authorization: Bearer <token>" or as "X-Tessaro-Token: <token>". Compared in constant time.
bool shows_token(const Handler& h, std::string_view token);

// Lets the request through (true) or answers it (false), before anything reads its body:
// - GET of "/" or "/index.html" with a `token` query parameter: the right token gets 303
//   to "/" with the cookie set, any other value the 401 page in HTML;
// - GET of "/", "/index.html" and "/static/..." otherwise: through (the page's code, no data);
// - anything else: through when shows_token, else 401 {"error": kTokenRequired} with
//   "WWW-Authenticate: Bearer". Both 401s carry the code token_required.
// An empty `token` lets everything through (the check is off).
bool admit(Handler& h, std::string_view token);

}  // namespace tessaro::http
