#pragma once
// Searching a course's books from the page: the course's BM25 index (the one the tutor
// retrieves from), each hit with where it stands and a marked snippet.
#include <string>

#include "server/http/handler.h"
#include "server/services.h"
#include "server/store/db.h"

namespace tessaro::library {

inline constexpr int kDefaultSearchHits = 20;
inline constexpr int kMaxSearchHits = 100;

// GET /api/courses/{cid}/search?q=TEXT&top_k=N: {"query", "hits": [{"chunk_id",
// "resource_id", "filename", "chapter", "page", "label", "score", "snippet", "marks"}]},
// best first, top_k clamped to 1..kMaxSearchHits (kDefaultSearchHits when absent or no
// whole number); scores to 3 decimals; snippet and marks as make_snippet (snippet.h)
// gives them. 404 "课程不存在", then 400 "搜索内容不能为空" for an absent or blank q.
void api_course_search(http::Handler& h, const store::Store& store, app::Services& services, const std::string& cid);

}  // namespace tessaro::library
