#pragma once
#include "server/http/route_table.h"
#include "server/services.h"
#include "server/store/db.h"

namespace tessaro::app {

// The whole JSON API, one row per route, in the order the router tries them; the
// endpoints open their connections from `store` and keep what outlives a request in
// `services`, both of which must outlive the table.
http::RouteTable api_table(const store::Store& store, Services& services);

}  // namespace tessaro::app
