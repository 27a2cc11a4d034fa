/*
 * Decides for one request whether it may reach an endpoint, and answers it when it may not. admit
 * runs its checks in a fixed order: the switched-off case, the page address carrying a token, the
 * page's own files, then the request headers through shows_token. Both kinds of 401 go out through
 * refuse. When admit gives false, an answer has already been written, so the caller must not send
 * another.
 */
#include "server/http/access_gate.h"

#include <strings.h>

#include "common/access_token.h"
#include "common/split.h"

namespace tessaro::http {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The sizes are compared first because strncasecmp gets only one length, and a view need not end
// in a null byte.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool cookie_shows(std::string_view cookies, std::string_view name, std::string_view token) {
  for (std::string_view pair : split(cookies, ';', Empties::drop)) {
    pair = trim(pair);
    auto eq = pair.find('=');
    // Only the first '=' separates, so a value may contain more of them. The name must match
    // exactly, case included. A wrong value does not end the search: a later pair of the same name
    // can still match.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name && same_token(trim(pair.substr(eq + 1)), token))
      return true;
  }
  return false;
}

bool bearer_shows(std::string_view value, std::string_view token) {
  value = trim(value);
  constexpr std::string_view scheme = "Bearer";
  // The value must be longer than the scheme, so rest below is not empty and front() is valid.
  // "Bearer " is trimmed to six characters and refused here.
  if (value.size() <= scheme.size() || !same_name(value.substr(0, scheme.size()), scheme)) return false;
  std::string_view rest = value.substr(scheme.size());
  if (rest.front() != ' ' && rest.front() != '\t') return false;
  return same_token(trim(rest), token);
}

// The raw value of the first `token` parameter, present even when empty.
bool token_parameter(std::string_view target, std::string& value) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return false;
  for (std::string_view part : split(target.substr(q + 1), '&', Empties::keep)) {
    auto eq = part.find('=');
    // Without '=' eq is npos and substr takes the whole part, so a bare "token" counts as the
    // parameter with an empty value.
    if (part.substr(0, eq) != "token") continue;
    value = eq == std::string_view::npos ? std::string() : std::string(part.substr(eq + 1));
    return true;
  }
  return false;
}

// rfind from position 0 is a prefix test; "/static" without the closing slash does not match.
bool is_page_file(std::string_view path) { return path == "/" || path == "/index.html" || path.rfind("/static/", 0) == 0; }

const char kRefusalPage[] = R"(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>需要访问令牌 · Veltora</title>
<style>body{font:16px/1.6 system-ui,sans-serif;max-width:36rem;margin:12vh auto;padding:0 1.5rem;color:#1f2328;background:#fafafa}
@media (prefers-color-scheme:dark){body{color:#e6e6e6;background:#16181c}}h1{font-size:1.4rem}code{font-size:.95em}</style></head>
<body><main><h1>需要访问令牌</h1>
<p>需要访问令牌：请从 Veltora 窗口打开，或使用启动时显示的地址。</p>
<p>在浏览器中使用时，请打开本地服务启动时显示的完整地址（形如 <code>http://127.0.0.1:端口/?token=…</code>）。</p>
<p lang="en">An access token is needed: open Veltora from its window, or use the address shown when the server started (<code>http://127.0.0.1:PORT/?token=…</code>).</p>
</main></body></html>
)";

void refuse(Handler& h, bool html) {
  const std::string body = html ? std::string(kRefusalPage) : write_json(Json{{"error", kTokenRequired}});
  Headers headers{{"Content-Type", html ? "text/html; charset=utf-8" : std::string(kJsonType)},
                  {"Content-Length", std::to_string(body.size())},
                  {"Access-Control-Allow-Origin", h.origin()},
                  {"WWW-Authenticate", "Bearer"}};
  // Added last: the tests expect X-Tessaro-Error directly after WWW-Authenticate.
  add_error_headers(headers, ErrorCode::token_required);
  h.send_raw(error_status(ErrorCode::token_required), headers, body);
}

}  // namespace

bool shows_token(const Handler& h, std::string_view token) {
  // Browsers do not keep cookies apart by port, so the name carries it; servers on two ports of
  // one host then do not overwrite each other's cookie.
  const std::string cookie = token_cookie_name(h.port());
  bool shown = false;  // every header is looked at, so the time taken does not tell which form matched
  for (const auto& [name, value] : h.headers()) {
    if (same_name(name, "Cookie")) shown |= cookie_shows(value, cookie, token);
    else if (same_name(name, "Authorization")) shown |= bearer_shows(value, token);
    else if (same_name(name, kTokenHeader)) shown |= same_token(trim(value), token);
  }
  return shown;
}

bool admit(Handler& h, std::string_view token) {
  // Comes first, so that with the check off "/?token=x" is let through as a plain page request
  // instead of being compared.
  if (token.empty()) return true;
  const std::string& path = h.path();
  const bool get = h.method() == "GET";
  std::string offered;
  if (get && (path == "/" || path == "/index.html") && token_parameter(h.target(), offered)) {
    if (!same_token(offered, token)) {
      refuse(h, true);
      return false;
    }
    // The redirect takes the token out of the address shown; the browser then asks for "/" without
    // a query and is let through as a page file. With neither Expires nor Max-Age the cookie lasts
    // for the browser session.
    h.send_raw(303,
               {{"Location", "/"},
                {"Set-Cookie", token_cookie_name(h.port()) + "=" + std::string(token) +
                                   "; HttpOnly; SameSite=Strict; Path=/"},
                {"Cache-Control", "no-store"},
                {"Content-Length", "0"}},
               "");
    return false;
  }
  // Must follow the token parameter check, or "/?token=..." would pass as a plain page and the
  // cookie would not be set.
  if (get && is_page_file(path)) return true;
  if (shows_token(h, token)) return true;
  refuse(h, false);
  return false;
}

}  // namespace tessaro::http
