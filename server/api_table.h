#pragma once
#include "server/http/route_table.h"

namespace tessaro::app {

// The whole JSON API, one row per route, in the order the router tries them.
const http::RouteTable& api_table();

}  // namespace tessaro::app
