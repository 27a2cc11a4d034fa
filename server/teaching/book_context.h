#pragma once
// The excerpts' context text as the model gets it: in a course of several books each
// head names its book, so that a citation can say which book a page is in.
#include <string>
#include <vector>

#include "server/retrieval/chunk_hit.h"
#include "server/retrieval/context.h"
#include "server/services.h"
#include "server/store/db.h"

namespace tessaro::teaching {

struct ModelContext {
  retrieval::Context context;
  // The heads name books and give printed page labels where a book has them (a course
  // of more than one book); otherwise they are 【[chapter] p.N】 with the PDF page.
  bool book_heads = false;
};

// The context of `hits` in course `course_id`. Book names are the file names without
// their extension; labels come from the label cache in `services` (a book whose labels
// cannot be read now keeps its PDF pages).
ModelContext model_context(const store::Store& store, app::Services& services, const std::string& course_id,
                           const std::vector<retrieval::ChunkHit>& hits, int max_chars = 6000);

// CITE_BOOK_LINE when the context's heads name books, else "".
std::string cite_line(const ModelContext& context);

}  // namespace tessaro::teaching
