/*
 * Answers the HTTP requests for listing session titles, renaming, deleting and searching. Each
 * handler opens its own Db, leaves the SQL to the row functions and sends its answer last; rename
 * and delete commit before they answer. Refused input and unknown sessions leave a handler as an
 * HttpError, before anything is written. The text helpers above the handlers cut message text down
 * to one short line, counted in code points.
 */
#include "server/teaching/session_manage.h"

#include <algorithm>

#include "common/errors.h"
#include "common/request_fields.h"
#include "common/utf8.h"
#include "server/teaching/session_manage_rows.h"
#include "server/teaching/teaching_rows.h"

namespace tessaro::teaching {

namespace {

constexpr std::size_t kFirstLineChars = 80;
constexpr std::size_t kBeforeHit = 20, kExcerptAfter = 60;

// Changes single bytes in A..Z and leaves the length as it was, so an offset found in the folded
// copy is valid in the original text. Bytes of multi-byte UTF-8 characters are all 0x80 or above
// and pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Line breaks and tabs as spaces: an excerpt or a title is shown on one line.
std::string one_line(std::string_view s) {
  std::string out(s);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return out;
}

// Leading blank lines are skipped first, so a message that opens with them still yields its first
// real line. Text of nothing but blanks gives "".
std::string first_line(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return "";
  text.remove_prefix(start);
  // Without a line break the search returns npos, the largest size_t, and min then keeps the whole
  // text.
  text = text.substr(0, std::min(text.find_first_of("\r\n"), text.size()));
  return std::string(cp_prefix(text, kFirstLineChars));
}

}  // namespace

std::string excerpt_around(std::string_view text, std::string_view needle) {
  // An empty needle is treated as no hit, since find would otherwise report one at offset 0.
  const std::size_t hit = needle.empty() ? std::string_view::npos : ascii_lower(text).find(ascii_lower(needle));
  const std::size_t at = hit == std::string_view::npos ? 0 : hit;
  const std::size_t begin = cp_retreat(text, at, kBeforeHit);
  // In plain ASCII text of 200 characters with a 5-character needle at offset 50, the excerpt runs
  // from 30 to 50 + 5 + 60 = 115 and gets "…" on both sides. Without a hit it is the first 60 code
  // points.
  const std::size_t end = cp_advance(text, at, (hit == std::string_view::npos ? 0 : cp_length(needle)) + kExcerptAfter);
  return (begin > 0 ? "…" : "") + one_line(text.substr(begin, end - begin)) + (end < text.size() ? "…" : "");
}

void api_session_titles(http::Handler& h, const store::Store& store) {
  const std::string course_id = h.query("course_id").value_or("");
  store::Db db(store);
  db.exec("BEGIN");  // one snapshot for both maps
  Json titles = Json::object(), lines = Json::object();
  for (auto& [sid, title] : display_titles(db, course_id)) titles[sid] = title;
  for (auto& [sid, content] : first_learner_messages(db, course_id)) {
    std::string line = first_line(content);
    // A message of blanks only has no first line, so its session stays out of the map.
    if (!line.empty()) lines[sid] = std::move(line);
  }
  h._send_json(200, Json{{"titles", std::move(titles)}, {"first_lines", std::move(lines)}});
}

void api_session_rename(http::Handler& h, const store::Store& store, const std::string& session_id) {
  Json body = h.read_json_or_400();
  // The type is checked on the raw field, so a number or a list is refused before trimmed_name
  // reads the same body.
  const Json& title_field = member(require_object(body), "title");
  if (!title_field.is_string()) throw HttpError(ErrorCode::bad_request, "标题应为文本");
  const std::string title = trimmed_name(body, "title");
  if (title.empty()) throw HttpError(ErrorCode::bad_request, "标题不能为空");
  if (title.find_first_of("\r\n") != std::string::npos) throw HttpError(ErrorCode::bad_request, "标题不能包含换行");
  // Counted in code points, not bytes: 100 Chinese characters of three bytes each still fit.
  if (cp_length(title) > kMaxTitleChars)
    throw HttpError(ErrorCode::bad_request, "标题不能超过 " + std::to_string(kMaxTitleChars) + " 个字符");
  store::Db db(store);
  // The course's write lock needs the course id, so the header is read once before the lock. The
  // order of the tests below matters: head is dereferenced only after it is known to be set.
  const auto head = session_header(db, session_id);
  // Under the course's write lock the session is read again: a deletion may have come first.
  if (!head || !store::begin_course_write(db, head->course_id) || !session_header(db, session_id))
    throw HttpError(ErrorCode::session_not_found, "会话不存在");
  set_display_title(db, session_id, title);
  db.commit();
  h._send_json(200, Json{{"ok", true}, {"title", title}});
}

void api_session_delete(http::Handler& h, const store::Store& store, const std::string& session_id) {
  store::Db db(store);
  db.mark_freeing();
  // IMMEDIATE takes SQLite's write lock at once, so no other writer can come between the existence
  // check and the deletes, and the deletes take effect together at the commit.
  db.exec("BEGIN IMMEDIATE");
  if (!session_header(db, session_id)) throw HttpError(ErrorCode::session_not_found, "会话不存在");
  delete_session_rows(db, session_id);
  db.commit();
  h._send_json(200, Json{{"ok", true}});
}

void api_session_search(http::Handler& h, const store::Store& store) {
  // The query parameter is wrapped in an object so that it goes through the same trimming as a
  // title.
  const std::string q = trimmed_name(Json{{"q", h.query("q").value_or("")}}, "q");
  if (q.empty()) throw HttpError(ErrorCode::bad_request, "搜索内容不能为空");
  if (cp_length(q) > kMaxQueryChars)
    throw HttpError(ErrorCode::bad_request, "搜索内容不能超过 " + std::to_string(kMaxQueryChars) + " 个字符");
  std::vector<SessionHit> hits;
  {
    // The rows are copied into `hits` and the Db is closed at the end of this block, before
    // excerpts are cut and the answer is sent.
    store::Db db(store);
    hits = search_session_rows(db, h.query("course_id").value_or(""), q, kSearchLimit);
  }
  Json list = Json::array();
  for (SessionHit& hit : hits) {
    // Must come before the row is moved into the list. SQL lower() and ascii_lower both fold ASCII
    // letters only, so the excerpt search agrees with the query that found the message.
    hit.row["excerpt"] = hit.message.empty() ? std::string() : excerpt_around(hit.message, q);
    list.push_back(std::move(hit.row));
  }
  h._send_json(200, Json{{"sessions", std::move(list)}});
}

}  // namespace tessaro::teaching
