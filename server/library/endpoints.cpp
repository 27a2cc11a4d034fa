#include "server/library/endpoints.h"

namespace tessaro::library {

void register_endpoints(http::Routes&) {}

}  // namespace tessaro::library
