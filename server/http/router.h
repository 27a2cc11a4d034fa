#pragma once
// Request dispatch: methods, static files, the API routing table and the failure guard.
#include <filesystem>
#include <string>
#include <vector>

#include "server/http/handler.h"
#include "server/http/routes.h"

namespace tessaro::http {

// Path split at "/" with empty segments dropped.
std::vector<std::string> split_segments(const std::string& path);

// Routes one API request (method and path without query) to its endpoint.
void handle_api(Handler& h, const Routes& routes, const std::string& method, const std::string& path);

// Answers the request on `h` whatever it is: GET/POST/DELETE/OPTIONS, 501 for other
// methods. Failures escaping an endpoint become 400/404 (HttpError), 502
// (UpstreamError) or 500, unless the answer has begun.
void dispatch(Handler& h, const Routes& routes, const std::filesystem::path& static_dir);

}  // namespace tessaro::http
