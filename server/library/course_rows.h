#pragma once
// The rows the course library writes and reads: courses, saved model configurations,
// resources and chunks. The SQL of the library lives here; the callers open the
// connection and own its transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json_writer.h"
#include "server/store/db.h"

namespace tessaro::library {

// A course row as create and import write it. Json members keep null as NULL.
struct CourseRecord {
  std::string id;
  Json name, desc, provider, base_url, api_key, model;
  double temperature = 0.7;
  Json teaching_mode;
  std::string created_at;
};
void insert_course(store::Db& db, const CourseRecord& c);
// The settings a config update may change, as stored.
void update_course(store::Db& db, const std::string& id, const CourseRecord& c);

// The whole course row, keys in column order, or nothing.
std::optional<Json> course_row(store::Db& db, const std::string& id);
// The columns a config update starts from (name, desc, provider, base_url, api_key,
// model, temperature, teaching_mode), or nothing.
std::optional<Json> course_settings_row(store::Db& db, const std::string& id);
// The model settings columns (base_url, api_key, model, temperature), or nothing.
std::optional<Json> course_model_row(store::Db& db, const std::string& id);
// The course list's rows (id, name, desc, model, created_at), newest first (ties:
// latest stored first).
std::vector<Json> course_list_rows(store::Db& db);
std::int64_t course_count(store::Db& db);
// Chunks per course id, in one pass.
std::unordered_map<std::string, std::int64_t> chunk_counts(store::Db& db);
std::int64_t course_resource_count(store::Db& db, const std::string& course_id);
std::int64_t course_chunk_count(store::Db& db, const std::string& course_id);
// Everything of the course, its sessions' messages and its history budget included.
void delete_course_rows(store::Db& db, const std::string& id);

// The course's stored history budget (code points), or nothing when it has none.
std::optional<std::int64_t> history_budget_row(store::Db& db, const std::string& course_id);
// Stores the course's history budget, replacing the one it had.
void set_history_budget(store::Db& db, const std::string& course_id, std::int64_t max_chars);

// Saved model configurations, newest first (ties: latest stored first).
std::vector<Json> model_config_rows(store::Db& db);
void insert_model_config(store::Db& db, const std::string& id, const std::string& name, const Json& base_url,
                         const Json& api_key, const Json& model, double temperature, const Json& provider);
void delete_model_config(store::Db& db, const std::string& id);

// A resource row and the chunks that follow it.
void insert_resource(store::Db& db, const std::string& id, const std::string& course_id, const Json& filename,
                     const Json& rtype, const Json& added_at, const Json& chunk_count);
void delete_resource(store::Db& db, const std::string& id);
void insert_chunk(store::Db& db, const std::string& course_id, const std::string& resource_id, const Json& text,
                  const Json& chapter, const Json& page);
// The course's resources (id, filename, rtype, added_at, chunk_count) and chunks
// (resource_id, chapter, page, text) in storage order, as a bundle carries them.
std::vector<Json> resource_rows(store::Db& db, const std::string& course_id);
std::vector<Json> bundle_chunk_rows(store::Db& db, const std::string& course_id);

}  // namespace tessaro::library
