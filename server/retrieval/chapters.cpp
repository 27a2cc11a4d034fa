/*
 * Lists a course's chapters from storage, maps loosely written names onto them and serves the list
 * as JSON. A raw JSON value passes through chapter_names into plain strings; normalize_chapters
 * then places each with match_chapter and turns to the excerpts' chapters only when no name could
 * be placed. No catalogue is kept between calls: the functions that take a Store open their own
 * connection and read the list afresh.
 */
#include "server/retrieval/chapters.h"

#include <algorithm>

#include "common/truthiness.h"
#include "common/unicode.h"
#include "server/retrieval/chunk_rows.h"
#include "server/store/db.h"

namespace tessaro::retrieval {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

std::vector<std::string> course_chapters(const store::Store& store, const std::string& course_id) {
  store::Db db(store);
  return first_chapters(db, course_id);
}

std::unordered_map<std::string, std::vector<std::string>> chapter_catalogues(store::Db& db) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  // Rows come in order of first appearance within a course, so appending keeps each catalogue in
  // the order first_chapters gives.
  for (CourseChapter& row : all_first_chapters(db)) out[row.course_id].push_back(std::move(row.chapter));
  return out;
}

// The exact test comes first, so a chapter whose name is part of another's can still be named.
// With "Sets" and "Sets and Maps", "Sets" gives itself and "Maps" gives the second, but "Sets and"
// contains one and lies within the other, so it gives nothing. Bytes are compared, so case
// matters.
std::optional<std::string> match_chapter(std::string_view part, const std::vector<std::string>& chapters) {
  if (contains(chapters, part)) return std::string(part);
  const std::string* only = nullptr;
  for (const std::string& ch : chapters) {
    if (ch.find(part) == std::string::npos && part.find(ch) == std::string_view::npos) continue;
    if (only) return std::nullopt;  // ambiguous
    only = &ch;
  }
  return only ? std::optional<std::string>(*only) : std::nullopt;
}

std::vector<std::string> chapter_names(const Json* raw) {
  std::vector<std::string> names;
  if (raw && raw->is_string()) {
    names.push_back(raw->get<std::string>());
  } else if (raw && raw->is_array()) {
    for (const Json& v : *raw) {
      if (counts_false(v)) continue;  // names no chapter at all
      // A number can still be placed by containment: 3 becomes "3", which finds "Chapter 3"
      // unless, say, "Chapter 13" is there too.
      names.push_back(v.is_string() ? v.get<std::string>() : write_json(v));
    }
  }
  return names;
}

std::vector<std::string> normalize_chapters(const store::Store& store, const std::string& course_id, const Json* raw,
                                            const std::vector<ChunkHit>* fallback_chunks) {
  return normalize_chapters(store, course_id, chapter_names(raw), fallback_chunks);
}

std::vector<std::string> normalize_chapters(const store::Store& store, const std::string& course_id,
                                            const std::vector<std::string>& names,
                                            const std::vector<ChunkHit>* fallback_chunks) {
  const std::vector<std::string> real = course_chapters(store, course_id);

  std::vector<std::string> out;
  for (const std::string& cand : names) {
    const std::string_view name = trim(cand);
    // An empty name is contained in every chapter and would pick the sole chapter of a one-chapter
    // course.
    if (name.empty()) continue;
    std::optional<std::string> hit = match_chapter(name, real);
    // Two names may land on one chapter; it keeps the place of the first.
    if (hit && !contains(out, *hit)) out.push_back(std::move(*hit));
  }

  // The excerpts a question was made from are the best guess when no name can be placed.
  if (out.empty() && fallback_chunks) {
    for (const ChunkHit& c : *fallback_chunks) {
      const std::string_view ch = trim(c.chapter);
      // Containment is not tried here: the excerpt's chapter must equal one in the catalogue.
      if (!ch.empty() && contains(real, ch) && !contains(out, ch)) out.emplace_back(ch);
    }
  }
  return out;
}

void api_course_chapters(http::Handler& h, const store::Store& store, const std::string& course_id) {
  // No existence test: an unknown course has no chapters.
  Json body = Json::object();
  body["chapters"] = course_chapters(store, course_id);
  h._send_json(200, body);
}

void api_course_chapter_books(http::Handler& h, const store::Store& store, const std::string& course_id) {
  store::Db db(store);
  Json list = Json::array();
  for (const ChapterBook& row : chapter_books(db, course_id))
    list.push_back(Json{{"chapter", row.chapter}, {"resource_id", row.resource_id}, {"filename", row.filename}});
  Json body = Json::object();
  body["chapters"] = std::move(list);
  h._send_json(200, body);
}

}  // namespace tessaro::retrieval
