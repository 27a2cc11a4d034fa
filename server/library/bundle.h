#pragma once
// Course bundles: a ZIP with "meta.json" (course settings without the API key, resource
// list) and "chunks.jsonl" (one chunk per line, in storage order), and, when asked for,
// the books' originals after them.
#include <string>
#include <string_view>

#include "server/http/handler.h"
#include "server/services.h"
#include "server/store/db.h"

namespace tessaro::library {

// GET /api/courses/{cid}/export: the bundle as an attachment "course.tutorbundle".
// With the query "with_books=1", the stored originals follow the two entries as
// "books/<resource id>.<ext>" (bundle_reader.h), the archive written to a scratch file
// in the data directory and sent from there; without it the bundle is the same.
void api_course_export(http::Handler& h, const store::Store& store, app::Services& services, const std::string& cid);
// POST /api/courses/import with {"data": Base64 of a bundle}: a new course, in one
// transaction; answers {"id", "name", "chunks"}. A bundle over the default BundleLimits
// (bundle_reader.h), with a course text field over kMaxFieldChars or with a resource's
// filename over kMaxFileNameBytes is refused with 400, and so is one that names an
// original for two resources (bundle_book_shared).
// Originals in the bundle are kept for the new resources; a bundle without them imports
// as before. A body over kImportInMemoryBody (import_body.h) is taken in as it arrives,
// the bundle into a scratch file in the data directory; the server lets this route's
// bodies reach kImportBodyLimit.
void api_course_import(http::Handler& h, const store::Store& store, app::Services& services);
// GET /api/courses/imports: {"imports": {course id: {"imported_at", "name"}}}, one entry
// per imported course still stored, `name` being the one its bundle gave it, so that the
// page can tell an imported copy from its original until the learner renames it.
void api_course_imports(http::Handler& h, const store::Store& store);

// The UTF-8 bytes of `text` with everything but ASCII letters, digits and "-._~"
// written as %XX (upper-case hex), for a filename* parameter.
std::string rfc5987_encode(std::string_view text);

}  // namespace tessaro::library
