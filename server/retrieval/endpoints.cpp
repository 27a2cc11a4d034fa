#include "server/retrieval/endpoints.h"

namespace tessaro::retrieval {

void register_endpoints(http::Routes&) {}

}  // namespace tessaro::retrieval
