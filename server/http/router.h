#pragma once
// Request dispatch: methods, static files, the API routing table and the failure guard.
#include <filesystem>
#include <string>

#include "server/http/handler.h"
#include "server/http/route_table.h"

namespace tessaro::http {

// GET /api/version: the program's name, version, copyright and author.
void api_version(Handler& h);

// Routes one API request (method and path without query) to the first row of `table`
// that takes it: a row without endpoint answers 501 not_implemented, no row 404
// no_such_endpoint "no such endpoint: PATH".
void handle_api(Handler& h, const RouteTable& table, const std::string& method, const std::string& path);

// Answers the request on `h` whatever it is: GET/POST/DELETE/OPTIONS, 501 for other
// methods. This is the one place where failures become answers: an ApiError gives its
// code's status, headers and answer, ClientGone nothing, anything else 500 `internal`
// with its description; and nothing at all once the answer has begun.
void dispatch(Handler& h, const RouteTable& table, const std::filesystem::path& static_dir);

}  // namespace tessaro::http
