#include "server/teaching/endpoints.h"

namespace tessaro::teaching {

void register_endpoints(http::Routes&) {}

}  // namespace tessaro::teaching
