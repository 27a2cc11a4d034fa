#pragma once
#include "server/http/route_table.h"
#include "server/store/db.h"

namespace tessaro::app {

// The whole JSON API, one row per route, in the order the router tries them; the
// endpoints open their connections from `store`, which must outlive the table.
http::RouteTable api_table(const store::Store& store);

}  // namespace tessaro::app
