#include "server/retrieval/endpoints.h"

#include "server/retrieval/chapters.h"

namespace tessaro::retrieval {

void register_endpoints(http::Routes& routes) {
  // No existence test: an unknown course has no chapters.
  routes.set(http::Route::course_chapters, [](http::Handler& h, const std::string& cid) {
    Json body = Json::object();
    body["chapters"] = course_chapters(cid);
    h._send_json(200, body);
  });
}

}  // namespace tessaro::retrieval
