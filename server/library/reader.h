#pragma once
// The book reader's endpoints: a resource's outline, its pages drawn and read, and the
// chunk texts around a chunk. A resource whose course is gone is answered like one
// that never was: 404 "教材不存在".
#include <string>

#include "server/http/handler.h"
#include "server/services.h"
#include "server/store/db.h"

namespace tessaro::library {

// GET /api/resources/{rid}/outline: {"id", "course_id", "filename", "rtype", "pages",
// "has_original", "labels", "chapters": [{"title", "page"}]}. `labels` is null when
// the book has no PDF original or its PDF no /PageLabels.
void api_resource_outline(http::Handler& h, const store::Store& store, app::Services& services, const std::string& rid);
// GET /api/resources/{rid}/pages/{n}.png?width=W: the page drawn (page_render.h), kept
// in the services' page images; Cache-Control: private. 404 "页面不存在" for a page outside
// the book (a book without pages included), 404 "教材不存在" without a PDF original.
void api_resource_page_png(http::Handler& h, const store::Store& store, app::Services& services,
                           const std::string& rid, const std::string& n);
// GET /api/resources/{rid}/pages/{n}?find=TEXT: to_json of read_page (page_text.h);
// the same 404s as the image.
void api_resource_page(http::Handler& h, const store::Store& store, app::Services& services, const std::string& rid,
                       const std::string& n);
// GET /api/resources/{rid}/text?chunk=ID: {"resource_id", "chunks": [{"id", "page",
// "chapter", "text"}]}, the chunk with up to 3 neighbours on each side in reading order.
// 400 "chunk 应为整数", 404 "片段不存在" for a chunk the resource does not have.
void api_resource_text(http::Handler& h, const store::Store& store, const std::string& rid);

}  // namespace tessaro::library
