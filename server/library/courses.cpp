#include "server/library/courses.h"

#include <cstdint>
#include <iostream>
#include <vector>

#include "common/errors.h"
#include "common/request_fields.h"
#include "common/utf8.h"
#include "server/retrieval/chapters.h"
#include "server/retrieval/index_cache.h"
#include "server/library/course_rows.h"
#include "server/library/label_cache.h"
#include "server/store/book_files.h"
#include "server/store/db.h"

namespace tessaro::library {
namespace {

const char* const kNoCourse = "课程不存在";
const char* const kNoConfig = "模型配置不存在";

// The model settings a saved configuration and a course share, as both tables name them.
constexpr const char* kModelColumns[] = {"base_url", "api_key", "model", "temperature", "provider"};

// A saved key as the list shows it: enough to tell keys apart, never enough to use one.
// Nothing to hide in an empty or absent key.
Json masked_key(const Json& key) {
  if (key.is_null() || (key.is_string() && key.get_ref<const std::string&>().empty())) return key;
  if (!key.is_string()) return "…";
  const std::u32string cps = to_u32(key.get_ref<const std::string&>());
  if (cps.size() < 12) return "…";
  return to_utf8(cps.substr(0, 3)) + "…" + to_utf8(cps.substr(cps.size() - 4));
}

// The id member `key` names (a course, a saved configuration), or nothing when the body
// has no such member. Refuses anything but text: an id is never a number or null.
std::optional<std::string> id_field(const Json& body, const char* key, const char* names) {
  const Json* v = find_field(body, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw HttpError(ErrorCode::bad_request, std::string("字段 ") + key + " 应为" + names + "的 id（文本）");
  return v->get<std::string>();
}

Json ok_answer() {
  Json out = Json::object();
  out["ok"] = true;
  return out;
}

Json id_answer(const std::string& id) {
  Json out = Json::object();
  out["id"] = id;
  return out;
}

// A stored text column for the config update: NULL reads as `null_as`.
Json stored_or(const Json& row, const char* column, const char* null_as) {
  const Json& v = row[column];
  return v.is_null() ? Json(null_as) : v;
}

// The limits of a course's text fields as a request names them, but for the name, which
// each endpoint checks in the form it stores.
void require_course_fields(const Json& b) {
  require_short_fields(b, {"desc", "provider", "baseUrl", "model", "teaching_mode"});
  require_short_bytes(member(b, "apiKey"), "apiKey", kMaxApiKeyBytes);
}

// A config update as the request gives it: a member is set exactly when its key is
// present, whatever its value. Refuses text fields over the course limit and fields with parts.
struct ConfigUpdate {
  std::optional<Json> name, desc, provider, base_url, api_key, model, temperature, teaching_mode;
};

ConfigUpdate read_config_update(const Json& body) {
  const Json& b = require_object(body);
  require_short_text(member(b, "name"), "name");
  require_course_fields(b);
  require_plain_fields(b, {"name", "desc", "provider", "baseUrl", "apiKey", "model", "teaching_mode"});
  const auto given = [&](const char* key) -> std::optional<Json> {
    auto it = b.find(key);
    return it == b.end() ? std::nullopt : std::optional<Json>(*it);
  };
  return ConfigUpdate{given("name"),   given("desc"),  given("provider"),    given("baseUrl"),
                      given("apiKey"), given("model"), given("temperature"), given("teaching_mode")};
}

}  // namespace

std::optional<ModelSettings> _course_cfg(const store::Store& store, const std::string& course_id) {
  store::Db db(store);
  auto row = course_model_row(db, course_id);
  if (!row) return std::nullopt;
  return ModelSettings{to_scalar((*row)["base_url"], "base_url"), to_scalar((*row)["api_key"], "api_key"),
                       to_scalar((*row)["model"], "model"), to_scalar((*row)["temperature"], "temperature")};
}

void api_courses_list(http::Handler& h, const store::Store& store) {
  store::Db db(store);
  const auto rows = course_list_rows(db);
  const auto counts = chunk_counts(db);  // one pass over chunks, not one count per course
  Json courses = Json::array();
  for (const Json& r : rows) {
    Json c = Json::object();
    c["id"] = r["id"];
    c["name"] = r["name"];
    c["desc"] = r["desc"];
    c["model"] = r["model"];
    auto it = r["id"].is_string() ? counts.find(r["id"].get<std::string>()) : counts.end();
    c["chunks"] = it == counts.end() ? 0 : it->second;
    c["created_at"] = r["created_at"];
    courses.push_back(std::move(c));
  }
  Json out = Json::object();
  out["courses"] = std::move(courses);
  h._send_json(200, out);
}

void api_course_create(http::Handler& h, const store::Store& store) {
  Json body = h.read_json_or_400();
  const Json& b = require_object(body);
  std::string name = trimmed_name(b, "name");
  if (name.empty()) throw HttpError(ErrorCode::bad_request, "课程名不能为空");
  require_short_text(name, "name");
  require_course_fields(b);
  require_plain_fields(b, {"desc", "provider", "baseUrl", "apiKey", "model", "teaching_mode"});
  const CourseRecord c{store::uid(),
                       name,
                       to_scalar(get_or(b, "desc", ""), "desc"),
                       to_scalar(get_or(b, "provider", ""), "provider"),
                       to_scalar(get_or(b, "baseUrl", ""), "baseUrl"),
                       to_scalar(get_or(b, "apiKey", ""), "apiKey"),
                       to_scalar(get_or(b, "model", ""), "model"),
                       safe_float(get_or(b, "temperature", nullptr), 0.7),
                       to_scalar(get_or(b, "teaching_mode", "socratic"), "teaching_mode"),
                       store::now_iso(store)};
  store::Db db(store);
  insert_course(db, c);
  const std::string& id = c.id;
  db.commit();
  h._send_json(200, id_answer(id));
}

void api_course_detail(http::Handler& h, const store::Store& store, const std::string& cid) {
  Json course, chunks, resources;
  {
    store::Db db(store);
    auto row = course_row(db, cid);
    if (!row) throw HttpError(ErrorCode::course_not_found, kNoCourse);
    course = std::move(*row);
    course.erase("api_key");  // the key never leaves the server through a course endpoint
    resources = course_resource_count(db, cid);
    chunks = course_chunk_count(db, cid);
  }
  Json chapters = Json::array();
  for (auto& c : retrieval::course_chapters(store, cid)) chapters.push_back(std::move(c));
  Json out = Json::object();
  out["course"] = std::move(course);
  out["chunks"] = std::move(chunks);
  out["resources"] = std::move(resources);
  out["chapters"] = std::move(chapters);
  h._send_json(200, out);
}

void api_course_config(http::Handler& h, const store::Store& store, const std::string& cid) {
  Json body = h.read_json_or_400();  // a malformed body is answered before the lookup
  store::Db db(store);
  auto row = course_settings_row(db, cid);
  if (!row) throw HttpError(ErrorCode::course_not_found, kNoCourse);
  const ConfigUpdate u = read_config_update(body);  // after the lookup: 404 comes first
  Json s = std::move(*row);
  // A saved configuration stands in for the course's model settings, so that its key
  // reaches the course without passing through the page; the body's fields still win.
  // One saved without a key (a local service) leaves the course's own key in place.
  if (auto config_id = id_field(body, "model_config_id", "已保存模型配置")) {
    auto config = model_config_settings_row(db, *config_id);
    if (!config) throw HttpError(ErrorCode::model_config_not_found, kNoConfig);
    for (const char* column : kModelColumns) {
      const Json& v = (*config)[column];
      const bool no_key = std::string_view(column) == "api_key" && (!v.is_string() || v.get_ref<const std::string&>().empty());
      if (!no_key) s[column] = v;
    }
  }
  // A key in the body wins whatever its value (null and "" included); otherwise the
  // stored value stays.
  auto pick = [&](const std::optional<Json>& given, const char* column, const char* null_as) {
    return to_scalar(given ? *given : stored_or(s, column, null_as), column);
  };
  const double temperature = safe_float(u.temperature ? *u.temperature : s["temperature"], 0.7);
  update_course(db, cid,
                CourseRecord{cid, pick(u.name, "name", ""), pick(u.desc, "desc", ""),
                             pick(u.provider, "provider", ""), pick(u.base_url, "base_url", ""),
                             pick(u.api_key, "api_key", ""), pick(u.model, "model", ""), temperature,
                             pick(u.teaching_mode, "teaching_mode", "socratic"), ""});
  db.commit();
  h._send_json(200, ok_answer());
}

void api_course_delete(http::Handler& h, const store::Store& store, app::Services& services, const std::string& cid) {
  // Deleting is how a learner makes room, so on a full disk it gets a second attempt
  // with the space the first attempt's failure released, and it may write where nothing
  // else may (Db::mark_freeing).
  std::vector<BookRow> books;
  try {
    store::retry_when_full([&] {
      store::Db db(store);
      db.mark_freeing();
      // Under the write lock, so no upload commits an original the list below would miss.
      db.exec("BEGIN IMMEDIATE");
      books = course_books(db, cid);
      // The course row alone first, a small commit: from then on the course is gone for
      // every reader, and every write for it (begin_course_write) stores nothing.
      db.run("DELETE FROM courses WHERE id=?", cid);
      db.commit();
    });
  } catch (const store::DiskFull&) {
    throw store::DiskFull("磁盘空间不足：无法删除课程，请清理磁盘后重试");
  }
  retrieval::drop_index(*services.indexes, cid);
  if (!delete_course_rows_in_batches(store, cid)) {
    std::cerr << "deleting the rows of course " << cid << " stopped on a full disk; the next start removes the rest\n";
    return h._send_json(200, ok_answer());  // the files stay until no row names them
  }
  // The files go once no row names them; a crash before this leaves them to the start-up sweep.
  for (const BookRow& b : books) {
    store::remove_book(store, b.resource_id, b.ext);
    forget_book(*services.books, b.resource_id);
  }
  h._send_json(200, ok_answer());
}

void api_model_configs_list(http::Handler& h, const store::Store& store) {
  store::Db db(store);
  auto rows = model_config_rows(db);
  Json configs = Json::array();
  for (auto& r : rows) {
    const Json& key = r["api_key"];
    const bool has_key = key.is_string() && !key.get_ref<const std::string&>().empty();
    r["api_key"] = masked_key(key);
    r["has_key"] = has_key;
    configs.push_back(std::move(r));
  }
  Json out = Json::object();
  out["configs"] = std::move(configs);
  h._send_json(200, out);
}

void api_model_configs_create(http::Handler& h, const store::Store& store) {
  Json body = h.read_json_or_400();
  const Json& b = require_object(body);
  std::string name = trimmed_name(b, "name");
  if (name.empty()) throw HttpError(ErrorCode::bad_request, "配置名不能为空");
  require_short_text(name, "name");
  require_short_fields(b, {"baseUrl", "model", "provider"});
  require_short_bytes(member(b, "apiKey"), "apiKey", kMaxApiKeyBytes);
  require_plain_fields(b, {"baseUrl", "apiKey", "model", "provider"});
  const auto course_id = id_field(b, "from_course", "课程");
  store::Db db(store);
  // Saved from a course, the configuration starts from the course's settings (its key
  // included, which the page never holds); fields of the body still win.
  Json base = {{"base_url", ""}, {"api_key", ""}, {"model", ""}, {"temperature", nullptr}, {"provider", ""}};
  if (course_id) {
    auto course = course_settings_row(db, *course_id);
    if (!course) throw HttpError(ErrorCode::course_not_found, kNoCourse);
    for (const char* column : kModelColumns) {
      // A course's NULL reads as the default a field has when the body leaves it out.
      if (!(*course)[column].is_null()) base[column] = (*course)[column];
    }
  }
  std::string id = store::uid();
  insert_model_config(db, id, name, to_scalar(get_or(b, "baseUrl", base["base_url"]), "baseUrl"),
                      to_scalar(get_or(b, "apiKey", base["api_key"]), "apiKey"),
                      to_scalar(get_or(b, "model", base["model"]), "model"),
                      safe_float(get_or(b, "temperature", base["temperature"]), 0.7),
                      to_scalar(get_or(b, "provider", base["provider"]), "provider"));
  db.commit();
  h._send_json(200, id_answer(id));
}

void api_model_configs_delete(http::Handler& h, const store::Store& store, const std::string& id) {
  store::Db db(store);
  delete_model_config(db, id);
  db.commit();
  h._send_json(200, ok_answer());
}

}  // namespace tessaro::library
