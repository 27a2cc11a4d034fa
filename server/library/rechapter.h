#pragma once
// Chapters of a stored book recomputed from its original's outline, for books ingested
// before the outline walk knew chapter words and filled the pages between its items.
#include <string>

#include "server/http/handler.h"
#include "server/services.h"
#include "server/store/db.h"

namespace tessaro::library {

// POST /api/resources/{rid}/rechapter: gives every chunk of the book the chapter its page
// has by the stored PDF original's outline (pdf_page_chapters), in one transaction, then
// rebuilds the course's index when a chapter changed. Answers {"changed": chunks whose
// chapter changed, "chunks": chunks of the book}. 404 book_not_found "教材不存在" for an
// unknown book or one whose course is gone; 400 no_pdf_original when the book is no PDF
// or its original is not stored (or no longer matches its recorded checksum).
void api_resource_rechapter(http::Handler& h, const store::Store& store, app::Services& services,
                            const std::string& rid);

}  // namespace tessaro::library
