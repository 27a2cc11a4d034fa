#pragma once
#include "server/http/routes.h"

namespace tessaro::teaching {

// Fills this subsystem's slots of the routing table.
void register_endpoints(http::Routes& routes);

}  // namespace tessaro::teaching
