/*
 * Registers nothing: the body is empty, so the routes stay unchanged.
 */
#include "server/gateway/endpoints.h"

namespace tessaro::gateway {

void register_endpoints(http::Routes&) {}

}  // namespace tessaro::gateway
