#pragma once
// The launcher's requests to its own server on 127.0.0.1 (readiness, course import).
#include <optional>
#include <string>

namespace tessaro::launcher {

struct LocalAnswer {
  std::optional<std::string> failure;  // the connection failed: libcurl's text
  long status = 0;                     // the final status when it did not
  std::string body;
};

// One request to `url` (http only, no proxy, redirects followed), GET or, with a body,
// POST of JSON, carrying `token` (the server's access token) in the X-Tessaro-Token
// header; gives up after `timeout_ms`. Safe to call from several threads.
LocalAnswer local_request(const std::string& url, const std::string& token,
                          const std::optional<std::string>& json_body, long timeout_ms);

}  // namespace tessaro::launcher
