// The limits of the text fields the course library stores, at every endpoint that stores
// them: a course's teaching mode and key, a saved configuration, a bundle's course and
// resources, an upload's file name. Over its limit a field is refused with 400 and
// nothing is stored; at its limit it is stored.
#include <gtest/gtest.h>

#include <functional>

#include "tests/library/library_support.h"
#include "tests/library/pdf_builder.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

// How a field is measured, with a value at its limit and one just over it.
struct Limit {
  std::string at, over, words;
};
// Three bytes each: a byte count would refuse the text at the limit.
const Limit kChars{repeat("中", 100000), repeat("中", 100001), "100000 个字符"};
// 1,366 code points, but 4,098 bytes: counted in bytes.
const Limit kKeyBytes{std::string(4096, 'k'), repeat("中", 1366), "4096 字节"};
const Limit kNameBytes{std::string(251, 'n') + ".txt", repeat("中", 84) + ".txt", "255 字节"};

class FieldLimits : public ::testing::Test {
 protected:
  ServerProcess server;
  int port = server.port();
  std::string cid = create_course(port, {{"name", "课程"}});

  // Every row an endpoint of the library could have written, and the books kept.
  std::string stored() {
    std::string out;
    for (const char* table : {"courses", "model_configs", "resources", "chunks", "course_imports", "resource_files"})
      out += Json(db_rows(server.data_dir(), std::string("SELECT * FROM ") + table)).dump();
    for (const std::string& f : book_files(server.data_dir())) out += f;
    return out;
  }
};

HttpReply import_course(int port, const Json& course, const Json& resources = Json::array()) {
  return import_bundle(port, make_bundle(Json{{"course", course}, {"resources", resources}},
                                         R"({"resource_id": "r1", "chapter": "c", "page": null, "text": "t"})"));
}

TEST_F(FieldLimits, EachFieldIsRefusedOverItsLimitAtEveryEndpointAndStoredAtIt) {
  const std::string config = "/api/courses/" + cid + "/config";
  const struct {
    std::string endpoint, key;
    const Limit& limit;
    std::function<HttpReply(const std::string&)> send;
    std::string table, column;  // where the value at the limit is stored
  } cases[] = {
      {"course create", "teaching_mode", kChars,
       [&](const std::string& v) { return http_post_json(port, "/api/courses", {{"name", "N"}, {"teaching_mode", v}}); },
       "courses", "teaching_mode"},
      {"course create", "apiKey", kKeyBytes,
       [&](const std::string& v) { return http_post_json(port, "/api/courses", {{"name", "N"}, {"apiKey", v}}); },
       "courses", "api_key"},
      {"course config", "teaching_mode", kChars,
       [&](const std::string& v) { return http_post_json(port, config, {{"teaching_mode", v}}); }, "courses",
       "teaching_mode"},
      {"course config", "apiKey", kKeyBytes,
       [&](const std::string& v) { return http_post_json(port, config, {{"desc", "d"}, {"apiKey", v}}); }, "courses",
       "api_key"},
      {"model configuration", "name", kChars,
       [&](const std::string& v) { return http_post_json(port, "/api/model-configs", {{"name", v}}); },
       "model_configs", "name"},
      {"model configuration", "baseUrl", kChars,
       [&](const std::string& v) { return http_post_json(port, "/api/model-configs", {{"name", "M"}, {"baseUrl", v}}); },
       "model_configs", "base_url"},
      {"model configuration", "model", kChars,
       [&](const std::string& v) { return http_post_json(port, "/api/model-configs", {{"name", "M"}, {"model", v}}); },
       "model_configs", "model"},
      {"model configuration", "provider", kChars,
       [&](const std::string& v) {
         return http_post_json(port, "/api/model-configs", {{"name", "M"}, {"provider", v}});
       },
       "model_configs", "provider"},
      {"model configuration", "apiKey", kKeyBytes,
       [&](const std::string& v) { return http_post_json(port, "/api/model-configs", {{"name", "M"}, {"apiKey", v}}); },
       "model_configs", "api_key"},
      {"bundle import", "teaching_mode", kChars,
       [&](const std::string& v) { return import_course(port, {{"name", "B"}, {"teaching_mode", v}}); }, "courses",
       "teaching_mode"},
      {"bundle import", "filename", kNameBytes,
       [&](const std::string& v) {
         return import_course(port, {{"name", "B"}}, {{{"id", "r1"}, {"filename", v}, {"rtype", "txt"}}});
       },
       "resources", "filename"},
      {"upload", "filename", kNameBytes, [&](const std::string& v) { return upload(port, cid, v, "text"); },
       "resources", "filename"},
  };
  for (const auto& c : cases) {
    const std::string name = c.endpoint + ", " + c.key;
    const std::string before = stored();
    const HttpReply over = c.send(c.limit.over);
    EXPECT_EQ(over.status, 400) << name;
    EXPECT_EQ(over.header("X-Tessaro-Error").value_or(""), "field_too_long") << name;
    EXPECT_EQ(over.json(), Json({{"error", "字段 " + c.key + " 过长（超过 " + c.limit.words + "）"}})) << name;
    EXPECT_EQ(stored(), before) << name;

    const std::string holding =
        "SELECT COUNT(*) FROM " + c.table + " WHERE " + c.column + "='" + c.limit.at + "'";
    const long long held = db_count(server.data_dir(), holding);
    const HttpReply at = c.send(c.limit.at);
    EXPECT_EQ(at.status, 200) << name << ": " << at.body;
    EXPECT_EQ(db_count(server.data_dir(), holding), held + 1) << name;
  }
}

}  // namespace
}  // namespace tessaro::testing
