#pragma once
// A course's book list: its resources with their stored originals, and the removal of
// one resource.
#include <string>

#include "server/http/handler.h"
#include "server/services.h"
#include "server/store/db.h"

namespace tessaro::library {

enum class Removal { removed, no_course, no_resource };

// Removes the course's resource: its chunks (with the sources that name them), stored-file
// row and row in one transaction (retried once on a full disk, as a deletion makes room),
// then its original's file and what the reader's caches keep of it, then, when chunks
// went, rebuilds the course's index. A crash after the commit leaves
// only the file, which the start-up sweep removes.
Removal remove_resource(const store::Store& store, app::Services& services, const std::string& course_id,
                        const std::string& resource_id);

// GET /api/courses/{cid}/resources: {"resources": [{id, filename, rtype, added_at,
// chunk_count, pages, has_original}, ...]} in storage order; 404 "课程不存在".
void api_resources_list(http::Handler& h, const store::Store& store, const std::string& cid);
// DELETE /api/courses/{cid}/resources/{rid}: {"ok": true}; 404 "课程不存在" for a missing
// course, 404 "教材不存在" for a resource the course does not have.
void api_resource_delete(http::Handler& h, const store::Store& store, app::Services& services, const std::string& cid,
                         const std::string& rid);

}  // namespace tessaro::library
