/*
 * Answers the session history requests by reading rows through store::Db and shaping them into
 * JSON or Markdown. The list, the detail and the export each split into a function that builds the
 * result from the store and a handler that turns an absent session into a 404 and sends the rest.
 * The paged view does its reads in the handler itself, because its messages, indices, stops and
 * sources have to agree with one another.
 */
#include "server/teaching/history.h"

#include <limits>
#include <unordered_map>

#include "common/errors.h"
#include "server/store/db.h"
#include "server/teaching/sources.h"
#include "server/teaching/teaching_rows.h"

namespace tessaro::teaching {

namespace {

// 🧑‍🎓 and 🧑‍🏫 are written with the zero-width joiner U+200D between the two emoji.
constexpr std::string_view kStudentHeader = "**\U0001F9D1\u200D\U0001F393 学生**：";
constexpr std::string_view kTeacherHeader = "**\U0001F9D1\u200D\U0001F3EB 老师**（笔记）：";

}  // namespace

Json list_sessions(const store::Store& store, const std::optional<std::string>& course_id, const Page& page) {
  store::Db db(store);
  Json list = Json::array();
  for (auto& r : session_rows(db, course_id, page)) list.push_back(std::move(r));
  return Json{{"sessions", std::move(list)}};
}

// The session row is looked up first, so an unknown id gives nothing while a session without
// messages gives an empty array.
std::optional<Json> session_detail(const store::Store& store, const std::string& session_id) {
  store::Db db(store);
  auto session = session_row(db, session_id);
  if (!session) return std::nullopt;
  Json messages = Json::array();
  for (auto& m : message_rows(db, session_id)) messages.push_back(std::move(m));
  return Json{{"session", std::move(*session)}, {"messages", std::move(messages)}};
}

std::string export_markdown(const ExportSession& s) {
  std::string out;
  out += "# " + s.course_name + " · " + s.title + "\n";
  out += "\n";
  out += "> 模式：" + s.mode + " ｜ 章节：" + (s.chapter.empty() ? std::string("—") : s.chapter) +
         " ｜ 时间：" + s.created_at + "\n";
  out += "\n";
  out += "## 师生对话\n";
  // Each turn closes with its own rule, the last one included; a session without turns ends after
  // the section heading.
  for (const auto& t : s.turns) {
    out += "\n";
    // Just the exact role "user" gets the learner's header; any other role goes under the
    // teacher's.
    out += t.role == "user" ? kStudentHeader : kTeacherHeader;
    out += "\n\n";
    out += t.content + "\n";
    out += "\n---\n";
  }
  return out;
}

std::optional<ExportSession> load_export(const store::Store& store, const std::string& session_id) {
  store::Db db(store);
  const auto head = session_header(db, session_id);
  if (!head) return std::nullopt;
  ExportSession s;
  s.title = head->title;
  s.mode = head->mode;
  s.chapter = head->chapter;
  s.created_at = head->created_at;
  // A missing course does not stop the export; the title line then starts with an empty name.
  s.course_name = course_name(db, head->course_id).value_or("");
  for (StoredMessage& m : conversation(db, session_id)) s.turns.push_back({std::move(m.role), std::move(m.content)});
  return s;
}

void api_sessions_list(http::Handler& h, const store::Store& store) {
  const auto qs = h._qs();
  const Page page = read_page(qs);
  const auto it = qs.find("course_id");
  // A `course_id` present in the query but empty still filters; leaving it out is what lists the
  // sessions of every course.
  h._send_json(200,
               list_sessions(store, it == qs.end() ? std::nullopt : std::optional<std::string>(it->second), page));
}

void api_session_messages(http::Handler& h, const store::Store& store, const std::string& session_id) {
  auto detail = session_detail(store, session_id);
  if (!detail) throw HttpError(ErrorCode::session_not_found, "会话不存在");
  h._send_json(200, *detail);
}

void api_session_page(http::Handler& h, const store::Store& store, app::Services& services,
                      const std::string& session_id) {
  const MessagePage page = read_message_page(h._qs());
  Json session;
  std::vector<Json> rows;
  std::int64_t first_index = 0;
  std::vector<MessageStop> stops;
  SourceRows sources;
  {
    // The connection lives in this block alone: what the answer needs is moved into the locals
    // above, and the JSON is built after the snapshot ends.
    store::Db db(store);
    db.exec("BEGIN");  // one snapshot: the indices count the messages the page was read with
    auto row = session_row(db, session_id);
    if (!row) throw HttpError(ErrorCode::session_not_found, "会话不存在");
    session = std::move(*row);
    rows = message_page_rows(db, session_id, page.before.value_or(std::numeric_limits<std::int64_t>::max()),
                             page.limit);
    // With no rows there is no id range to ask about, so first_index stays 0, `more` comes out
    // false and `stopped` empty.
    if (!rows.empty()) {
      // The rows run from oldest to newest, so the first and last ids bound the page, both
      // included.
      const IdRange ids{rows.front()["id"].get<std::int64_t>(), rows.back()["id"].get<std::int64_t>()};
      first_index = messages_before(db, session_id, ids.from);
      stops = session_stops(db, session_id, ids);
      sources = read_source_rows(db, session_id, ids);
    }
  }
  std::unordered_map<std::int64_t, std::size_t> index_of;
  Json messages = Json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t id = rows[i]["id"].get<std::int64_t>();
    // With 500 stored messages and a limit of 200, the newest page has first_index 300 and its
    // rows get 300 to 499; `more` is then true.
    const std::size_t index = static_cast<std::size_t>(first_index) + i;
    index_of.emplace(id, index);
    Json m{{"id", id}, {"index", index}};
    for (auto it = rows[i].begin(); it != rows[i].end(); ++it)
      if (it.key() != "id") m[it.key()] = std::move(it.value());
    messages.push_back(std::move(m));
  }
  Json stopped = Json::array();
  // at() throws for an id not on the page, so session_stops must keep to the range it was given.
  for (const MessageStop& s : stops)
    stopped.push_back(Json{{"index", index_of.at(s.message_id)}, {"message_id", s.message_id}, {"reason", s.reason}});
  h._send_json(200, Json{{"session_id", session_id},
                         {"session", std::move(session)},
                         {"messages", std::move(messages)},
                         {"more", first_index > 0},
                         {"sources", source_entries(store, services, sources, index_of)},
                         {"stopped", std::move(stopped)}});
}

void api_session_export(http::Handler& h, const store::Store& store, const std::string& session_id) {
  const auto session = load_export(store, session_id);
  // The 404 has to be thrown before begin_stream, which is given status 200.
  if (!session) throw HttpError(ErrorCode::session_not_found, "会话不存在");
  const std::string doc = export_markdown(*session);
  // When begin_stream returns false, the handler ends without writing the document.
  if (!h.begin_stream(200, {{"Content-Type", "text/markdown; charset=utf-8"},
                            {"Content-Disposition", "attachment; filename=\"" + session_id + ".md\""},
                            {"Access-Control-Allow-Origin", h.origin()}}))
    return;
  h.write(doc);
}

}  // namespace tessaro::teaching
