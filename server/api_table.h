#pragma once
#include <vector>

#include "server/http/request_head.h"
#include "server/http/route_table.h"
#include "server/services.h"
#include "server/store/db.h"

namespace tessaro::app {

// The whole JSON API, one row per route, in the order the router tries them; the
// endpoints open their connections from `store` and keep what outlives a request in
// `services`, both of which must outlive the table.
http::RouteTable api_table(const store::Store& store, Services& services);

// The routes whose request bodies may be larger than the server's usual limit, with
// their own: a bundle import, which carries the books.
std::vector<http::BodyAllowance> api_body_allowances();

}  // namespace tessaro::app
