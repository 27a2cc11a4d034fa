#pragma once
// The chapter catalogue of a course and the mapping of model-given names onto it.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_writer.h"
#include "server/http/handler.h"
#include "server/retrieval/chunk_hit.h"
#include "server/store/db.h"

namespace tessaro::retrieval {

// Distinct non-empty chapters in order of first appearance.
std::vector<std::string> course_chapters(const store::Store& store, const std::string& course_id);
// The catalogues of all courses at once, read over `db`, by course id; a course without
// chapters has no entry.
std::unordered_map<std::string, std::vector<std::string>> chapter_catalogues(store::Db& db);
// GET /api/courses/{cid}/chapters: {"chapters": course_chapters}, always status 200.
void api_course_chapters(http::Handler& h, const store::Store& store, const std::string& course_id);
// GET /api/courses/{cid}/chapter-books: {"chapters": [{"chapter", "resource_id", "filename"}]},
// the catalogue with the book of each chapter's first chunk; always status 200.
void api_course_chapter_books(http::Handler& h, const store::Store& store, const std::string& course_id);
// The chapter names `raw` gives: its text, or each member of a list that does not count
// as false (a member that is not text as its JSON text); none for other values or null.
std::vector<std::string> chapter_names(const Json* raw);
// Real chapters of the course named by `names`, in order, without repeats; when none is,
// the chapters of `fallback_chunks` (may be null) that are real.
std::vector<std::string> normalize_chapters(const store::Store& store, const std::string& course_id,
                                            const std::vector<std::string>& names,
                                            const std::vector<ChunkHit>* fallback_chunks);
// normalize_chapters of chapter_names(raw).
std::vector<std::string> normalize_chapters(const store::Store& store, const std::string& course_id, const Json* raw,
                                            const std::vector<ChunkHit>* fallback_chunks);
// Exact match, else unique containment; nothing otherwise.
std::optional<std::string> match_chapter(std::string_view part, const std::vector<std::string>& chapters);

}  // namespace tessaro::retrieval
