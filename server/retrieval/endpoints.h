#pragma once
#include "server/http/routes.h"

namespace tessaro::retrieval {

// Fills this subsystem's slots of the routing table.
void register_endpoints(http::Routes& routes);

}  // namespace tessaro::retrieval
