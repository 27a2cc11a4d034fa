// Course and saved model-configuration records through the HTTP API.
#include <gtest/gtest.h>

#include "tests/library/library_support.h"
#include "tests/library/pdf_builder.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

// Tests that drive a running server over HTTP and compare its JSON replies with the rows it leaves
// in its database. Each test starts its own ServerProcess, so counts over whole tables start from
// zero and cover just the rows that test made. State usually goes in through create_course, upload
// or a POST; it is read back through course_detail or a list endpoint, or by SQL on the data
// directory where a reply hides a column, as with the API key. The key helper below returns names
// in iteration order, so a comparison with it fixes the order of the reply's fields as well as
// their set.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The name is wrapped in plain spaces and U+3000, the ideographic space, so a trim that knows
// ASCII blanks alone would leave some behind. The single space between the two words has to
// survive.
TEST(Courses, CreateTrimsTheNameAndFillsDefaults) {
  ServerProcess server;
  std::string id = create_course(server.port(), {{"name", " \u3000 物理 入门  "}, {"apiKey", "sk-secret"}});
  EXPECT_EQ(id.size(), 32u);
  Json d = course_detail(server.port(), id);
  EXPECT_EQ(keys_of(d), (std::vector<std::string>{"course", "chunks", "resources", "chapters"}));
  const Json& c = d["course"];
  // The list has no api_key, so the reply must not carry the key under its column name. That is
  // why the key is read from the table at the end of this test.
  EXPECT_EQ(keys_of(c), (std::vector<std::string>{"id", "name", "desc", "provider", "base_url", "model",
                                                  "temperature", "created_at", "teaching_mode"}));
  EXPECT_EQ(c["name"], "物理 入门");
  EXPECT_EQ(c["desc"], "");
  EXPECT_EQ(c["provider"], "");
  EXPECT_EQ(c["base_url"], "");
  EXPECT_EQ(c["model"], "");
  EXPECT_EQ(c["temperature"], 0.7);
  EXPECT_EQ(c["teaching_mode"], "socratic");
  EXPECT_EQ(d["chunks"], 0);
  EXPECT_EQ(d["resources"], 0);
  EXPECT_EQ(d["chapters"], Json::array());
  EXPECT_EQ(db_rows(server.data_dir(), "SELECT api_key FROM courses")[0]["api_key"], "sk-secret");
}

TEST(Courses, FieldsKeepTheirJsonTypeAndTemperatureGoesThroughSafeFloat) {
  ServerProcess server;
  // Text is parsed with blanks around it allowed (" 1.5 " gives 1.5), true counts as 1.0, and text
  // that is not a number, the empty text included, falls back to 0.7. Zero is a real value both as
  // 0 and as "0": a truth test on the input would wrongly turn it into the default.
  struct Case {
    Json temperature;  // null here: key left out
    double stored;
  } cases[] = {{nullptr, 0.7}, {0, 0.0}, {"0", 0.0}, {"abc", 0.7}, {" 1.5 ", 1.5}, {"", 0.7}, {true, 1.0}};
  for (const Case& c : cases) {
    Json body = {{"name", "t"}};
    if (!c.temperature.is_null()) body["temperature"] = c.temperature;
    std::string id = create_course(server.port(), body);
    EXPECT_EQ(course_detail(server.port(), id)["course"]["temperature"], c.stored) << body.dump();
  }
  // An explicit null differs from a field left out: desc and teaching_mode stay NULL here, while
  // leaving them out gives "" and "socratic".
  std::string id = create_course(server.port(), {{"name", "n"}, {"desc", nullptr}, {"teaching_mode", nullptr},
                                                 {"model", 5}, {"provider", true}});
  Json c = course_detail(server.port(), id)["course"];
  EXPECT_TRUE(c["desc"].is_null());
  EXPECT_TRUE(c["teaching_mode"].is_null());
  // Numbers and booleans are stored as given; the TEXT columns' affinity turns them into text.
  EXPECT_EQ(c["model"], "5");
  // The boolean reaches the column as the integer 1, so its text is "1" and not "true".
  EXPECT_EQ(c["provider"], "1");
}

TEST(Courses, CreateRefusesBadInputAndStoresNothing) {
  ServerProcess server;
  // A name of 0 counts as empty, like null or a missing key, whereas 5 is refused for its type. An
  // empty body behaves like {}, text that is not JSON gives 400, and valid JSON that is an array
  // gives 500 instead.
  struct Case {
    std::string body;
    int status;
    std::string error;  // "" : only the status is fixed; "bad request: " checks the prefix
  } cases[] = {
      {R"({})", 400, "课程名不能为空"},
      {R"({"name": ""})", 400, "课程名不能为空"},
      {R"({"name": " \t\u3000 "})", 400, "课程名不能为空"},
      {R"({"name": null})", 400, "课程名不能为空"},
      {R"({"name": 0})", 400, "课程名不能为空"},
      {"", 400, "课程名不能为空"},
      {R"({"name": 5})", 400, "字段 name 必须是文本"},
      {R"({"name": ["a"]})", 400, "字段 name 必须是文本"},
      {R"({"name": "ok", "desc": ["a"]})", 400, "字段 desc 应为文本"},
      {R"({"name": "ok", "model": {"a": 1}})", 400, "字段 model 应为文本"},
      {R"({"name": "ok", "apiKey": [1]})", 400, "字段 apiKey 应为文本"},
      {R"([1, 2])", 500, ""},
      {"{not json", 400, "bad request: "},
  };
  for (const Case& c : cases) {
    HttpReply r = http_request(server.port(), "POST", "/api/courses", c.body, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
    std::string error = r.json().value("error", "");
    if (c.error == "bad request: ") {
      // rfind with position 0 can match only at the start, so this is a prefix test; what follows
      // the prefix is left open.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    } else if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    }
  }
  // Several cases have the valid name "ok" and fail on a later field, so this count also shows
  // that the fields are checked before the row is written.
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM courses"), 0);
}

// Course A gets two files, C one and B none. B must still be listed, with 0, so the counting may
// not drop courses that have no chunks.
TEST(Courses, ListIsNewestFirstWithChunkCounts) {
  ServerProcess server;
  std::string a = create_course(server.port(), {{"name", "A"}, {"desc", "first"}, {"model", "m-a"}});
  std::string b = create_course(server.port(), {{"name", "B"}});
  std::string c = create_course(server.port(), {{"name", "C"}});
  ASSERT_EQ(upload(server.port(), a, "a.txt", "alpha text").status, 200);
  ASSERT_EQ(upload(server.port(), a, "b.md", "# beta").status, 200);
  ASSERT_EQ(upload(server.port(), c, "c.txt", "gamma").status, 200);

  Json list = http_get(server.port(), "/api/courses").json();
  ASSERT_EQ(keys_of(list), std::vector<std::string>{"courses"});
  const Json& courses = list["courses"];
  ASSERT_EQ(courses.size(), 3u);
  // Made within the same second: the later one still comes first.
  EXPECT_EQ(courses[0]["id"], c);
  EXPECT_EQ(courses[1]["id"], b);
  EXPECT_EQ(courses[2]["id"], a);
  // A list entry is shorter than the detail's course object: provider, base_url, temperature and
  // teaching_mode are left out, and the chunk count sits inside the entry.
  EXPECT_EQ(keys_of(courses[2]), (std::vector<std::string>{"id", "name", "desc", "model", "chunks", "created_at"}));
  EXPECT_EQ(courses[2]["chunks"], 2);
  EXPECT_EQ(courses[1]["chunks"], 0);
  EXPECT_EQ(courses[0]["chunks"], 1);
  EXPECT_EQ(courses[2]["desc"], "first");
  EXPECT_EQ(courses[2]["model"], "m-a");
}

TEST(Courses, DetailCountsResourcesChunksAndChapters) {
  ServerProcess server;
  std::string id = create_course(server.port(), {{"name", "A"}});
  // 1000 characters are enough to be split in two: with the single chunk of the short file that
  // makes the 3 expected below. A change of chunk size can move this number.
  ASSERT_EQ(upload(server.port(), id, "one.txt", std::string(1000, 'x')).status, 200);
  ASSERT_EQ(upload(server.port(), id, "two.md", "short").status, 200);
  Json d = course_detail(server.port(), id);
  EXPECT_EQ(d["chunks"], 3);
  EXPECT_EQ(d["resources"], 2);
  // Two plain strings in braces build a JSON array, not an object. Neither file brings an outline,
  // so each file name serves as the chapter, in upload order.
  EXPECT_EQ(d["chapters"], (Json{"one.txt", "two.md"}));

  HttpReply missing = http_get(server.port(), "/api/courses/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["error"], "课程不存在");
  // A GET on this path has to end as a 404 as well; only the status is fixed, not the message.
  EXPECT_EQ(http_get(server.port(), "/api/courses/import").status, 404);
}

TEST(Courses, ConfigChangesOnlyTheFieldsItNames) {
  ServerProcess server;
  const int port = server.port();
  std::string id = create_course(port, {{"name", "A"}, {"desc", "d"}, {"provider", "p"}, {"baseUrl", "http://u"},
                                        {"apiKey", "k1"}, {"model", "m"}, {"temperature", 0.3},
                                        {"teaching_mode", "lecture"}});
  // The body is compared as text, so the space after the colon is part of what is checked.
  auto config = [&](const Json& body) {
    HttpReply r = http_post_json(port, "/api/courses/" + id + "/config", body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"ok": true})");
  };
  // Reads the table afresh at each call and includes api_key, which the course endpoints do not
  // return.
  auto row = [&] { return db_rows(server.data_dir(), "SELECT * FROM courses WHERE id='" + id + "'")[0]; };

  // Only model is named, so the key, the address, the temperature of 0.3 and the teaching mode
  // must come through unchanged.
  config({{"model", "m2"}});
  Json r = row();
  EXPECT_EQ(r["model"], "m2");
  EXPECT_EQ(r["api_key"], "k1");
  EXPECT_EQ(r["base_url"], "http://u");
  EXPECT_EQ(r["temperature"], 0.3);
  EXPECT_EQ(r["teaching_mode"], "lecture");

  // A field that is present counts even when empty: the key is cleared and not kept. An unreadable
  // temperature is not ignored either; it replaces the stored 0.3 with the default 0.7.
  config({{"apiKey", ""}, {"baseUrl", "http://v"}, {"name", ""}, {"temperature", "x"}});
  r = row();
  EXPECT_EQ(r["api_key"], "");
  EXPECT_EQ(r["base_url"], "http://v");
  EXPECT_EQ(r["name"], "");  // neither trimmed nor validated here
  EXPECT_EQ(r["temperature"], 0.7);
  EXPECT_EQ(r["desc"], "d");

  // Zero is stored as zero and does not fall back to 0.7, and a null in the body is written as
  // NULL.
  config({{"name", "  spaced  "}, {"temperature", 0}, {"desc", nullptr}});
  r = row();
  EXPECT_EQ(r["name"], "  spaced  ");
  EXPECT_EQ(r["temperature"], 0.0);
  EXPECT_TRUE(r["desc"].is_null());
}

// An update that names no field still rewrites the row: columns holding NULL come out as their
// defaults. This applies to values already stored; a null named in the body stays NULL, as the
// test before this one shows for desc.
TEST(Courses, EmptyConfigTurnsStoredNullsIntoDefaults) {
  ServerProcess server;
  std::string id = create_course(server.port(), {{"name", "N"}, {"desc", nullptr}, {"provider", nullptr},
                                                 {"baseUrl", nullptr}, {"apiKey", nullptr}, {"model", nullptr},
                                                 {"teaching_mode", nullptr}});
  // Temperature is set to NULL by SQL so that its default is tested from a stored NULL, like the
  // text columns above.
  db_rows(server.data_dir(), "UPDATE courses SET temperature=NULL");
  ASSERT_EQ(http_post_json(server.port(), "/api/courses/" + id + "/config", Json::object()).status, 200);
  Json r = db_rows(server.data_dir(), "SELECT * FROM courses")[0];
  for (const char* col : {"desc", "provider", "base_url", "api_key", "model"}) EXPECT_EQ(r[col], "") << col;
  EXPECT_EQ(r["name"], "N");
  EXPECT_EQ(r["temperature"], 0.7);
  EXPECT_EQ(r["teaching_mode"], "socratic");
}

TEST(Courses, ConfigChecksTheBodyBeforeTheCourse) {
  ServerProcess server;
  std::string id = create_course(server.port(), {{"name", "A"}});
  // The first two rows fix the order: with an unknown course, broken JSON gives 400 and only a
  // body that parses gets as far as the 404. The remaining rows use an existing course, so their
  // failures come from the body alone.
  struct Case {
    std::string cid, body;
    int status;
  } cases[] = {
      {"missing", "{oops", 400},
      {"missing", "{}", 404},
      {id, "{oops", 400},
      {id, "[1]", 500},
      {id, R"({"model": [1]})", 400},
      {id, R"({"name": {"a": 1}})", 400},
  };
  for (const Case& c : cases) {
    HttpReply r = http_request(server.port(), "POST", "/api/courses/" + c.cid + "/config", c.body);
    EXPECT_EQ(r.status, c.status) << c.cid << " " << c.body << " -> " << r.body;
    if (c.status == 404) {
      EXPECT_EQ(r.json()["error"], "课程不存在");
    }
  }
  // The model was never set, so it must still be the empty default after the refused bodies.
  EXPECT_EQ(course_detail(server.port(), id)["course"]["model"], "");
}

TEST(Courses, TextFieldsAreHeldTo100000CodePoints) {
  ServerProcess server;
  const int port = server.port();
  // Three bytes each: a byte count would refuse the text at the limit.
  const std::string at = repeat("中", 100000), over = repeat("中", 100001);
  const std::string id = create_course(port, {{"name", "A"}, {"desc", "d"}});
  const std::string config = "/api/courses/" + id + "/config";
  // These are the names used in the request; baseUrl is stored in the column base_url, which is
  // why the column list at the end of this test differs.
  for (const char* key : {"name", "desc", "provider", "baseUrl", "model"}) {
    const std::string error = std::string("字段 ") + key + " 过长（超过 100000 个字符）";
    // The name is required at creation, so a valid one is put in first; when the field under test
    // is the name itself, the next line replaces it.
    Json body = {{"name", "N"}};
    body[key] = over;
    HttpReply r = http_post_json(port, "/api/courses", body);
    EXPECT_EQ(r.status, 400) << key;
    EXPECT_EQ(r.json().value("error", ""), error);
    r = http_post_json(port, config, {{key, over}});
    EXPECT_EQ(r.status, 400) << key;
    EXPECT_EQ(r.json().value("error", ""), error);

    // The same text one character shorter must pass both at creation and as a change. The changes
    // add up on the one course, so after the loop its five columns all hold the text at the limit.
    body[key] = at;
    create_course(port, body);
    EXPECT_EQ(http_post_json(port, config, {{key, at}}).status, 200) << key;
  }
  // The name is counted as stored: trimmed at creation.
  create_course(port, {{"name", " " + at + " "}});
  // One course from the start, five from the loop and one with the padded name make 7; the five
  // refused creations must have added none.
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM courses"), 7);

  // A refused change changes nothing, not even the fields within the limit.
  EXPECT_EQ(http_post_json(port, config, {{"desc", "short"}, {"model", over}}).status, 400);
  // Since the loop left desc at the limit, a partly applied change would show here as "short".
  Json row = db_rows(server.data_dir(), "SELECT name, desc, provider, base_url, model FROM courses WHERE id='" + id + "'")[0];
  for (const char* column : {"name", "desc", "provider", "base_url", "model"}) EXPECT_EQ(row[column], at) << column;
}

TEST(Courses, DeleteRemovesEverythingOfTheCourseAndNothingElse) {
  ServerProcess server;
  const int port = server.port();
  std::string a = create_course(port, {{"name", "A"}});
  std::string b = create_course(port, {{"name", "B"}});
  // A contents page each, which the upload marks.
  for (const std::string& id : {a, b})
    ASSERT_EQ(upload(port, id, "x.txt", "Preface . . . . . 1 " + id + " . . . . . 2 Index . . . . . 9").status, 200);
  // Sessions, messages and practice answers as the teaching endpoints store them.
  for (const std::string& id : {a, b}) {
    // Row ids are built from the course id with a letter in front, so the rows of the two courses
    // cannot collide and each can be found again from its course.
    db_rows(server.data_dir(), "INSERT INTO sessions (id, course_id, mode, title, created_at, updated_at) VALUES ('s" +
                                   id + "', '" + id + "', 'chat', 't', '', '')");
    db_rows(server.data_dir(),
            "INSERT INTO messages (session_id, role, content, created_at) VALUES ('s" + id + "', 'user', 'hi', '')");
    db_rows(server.data_dir(), "INSERT INTO message_label_heads (message_id) SELECT id FROM messages WHERE session_id='s" +
                                   id + "'");
    db_rows(server.data_dir(), "INSERT INTO practice (id, course_id, question, score, created_at) VALUES ('p" + id +
                                   "', '" + id + "', 'q', 50, '')");
    // Copies one row for each chunk of the course. The upload yields a single chunk, which is why
    // the count of 1 for the kept course holds below.
    db_rows(server.data_dir(), "INSERT INTO question_sources (course_id, question, ord, chunk_id) SELECT course_id, 'q', "
                               "0, id FROM chunks WHERE course_id='" + id + "'");
    db_rows(server.data_dir(), "INSERT INTO message_queries (message_id, queries, outcome) SELECT id, '[]', 'planned' "
                               "FROM messages WHERE session_id='s" + id + "'");
    db_rows(server.data_dir(), "INSERT INTO course_query_planning (course_id, mode) VALUES ('" + id + "', 'off')");
  }
  // The second round deletes a course that is already gone and must get the same reply, so a
  // client may repeat the request.
  for (int round = 0; round < 2; ++round) {
    HttpReply r = http_request(port, "DELETE", "/api/courses/" + a);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok": true})");
  }
  const auto& dir = server.data_dir();
  // These tables carry a course_id and can be checked alike. The SQL above puts nothing into
  // book_languages, so the row expected for the kept course comes from its upload.
  for (const char* table :
       {"chunks", "resources", "sessions", "practice", "question_sources", "book_languages", "course_query_planning"}) {
    EXPECT_EQ(db_count(dir, std::string("SELECT COUNT(*) FROM ") + table + " WHERE course_id='" + a + "'"), 0) << table;
    EXPECT_EQ(db_count(dir, std::string("SELECT COUNT(*) FROM ") + table + " WHERE course_id='" + b + "'"), 1) << table;
  }
  // Messages have no course column in these inserts; they belong to a course through their
  // session, so the deletion has to reach them by way of the sessions.
  EXPECT_EQ(db_count(dir, "SELECT COUNT(*) FROM messages WHERE session_id='s" + a + "'"), 0);
  EXPECT_EQ(db_count(dir, "SELECT COUNT(*) FROM messages WHERE session_id='s" + b + "'"), 1);
  EXPECT_EQ(db_count(dir, "SELECT COUNT(*) FROM message_label_heads"), 1);  // b's
  EXPECT_EQ(db_count(dir, "SELECT COUNT(*) FROM message_queries"), 1);
  // Skip marks point at a chunk, not at a course, so the kept course's mark is found through a
  // join.
  EXPECT_EQ(db_count(dir, "SELECT COUNT(*) FROM chunk_skips s JOIN chunks c ON c.id = s.chunk_id WHERE c.course_id='" +
                              b + "' AND s.kind='contents'"),
            1);
  // The join above cannot see a mark whose chunk has been deleted. This plain count can: a
  // leftover of the deleted course would make it 2.
  EXPECT_EQ(db_count(dir, "SELECT COUNT(*) FROM chunk_skips"), 1);
  EXPECT_EQ(db_count(dir, "SELECT COUNT(*) FROM courses"), 1);
  EXPECT_EQ(http_get(port, "/api/courses/" + a).status, 404);
  // Unlike the detail, the chapter list of a course that no longer exists is an empty list and not
  // a 404.
  EXPECT_EQ(http_get(port, "/api/courses/" + a + "/chapters").json()["chapters"], Json::array());
  EXPECT_EQ(http_request(port, "DELETE", "/api/courses/never-was").status, 200);
}

// Both keys begin with "sk-", so one search finds either the key given at creation or the one that
// replaced it. The search runs over the raw reply, and so does not depend on which field a key
// might turn up in.
TEST(Courses, ApiKeyNeverLeavesThroughACourseEndpoint) {
  ServerProcess server;
  const int port = server.port();
  std::string id = create_course(port, {{"name", "A"}, {"apiKey", "sk-create-key"}});
  ASSERT_EQ(http_post_json(port, "/api/courses/" + id + "/config", {{"apiKey", "sk-config-key"}}).status, 200);
  ASSERT_EQ(upload(port, id, "a.txt", "some text").status, 200);
  for (const std::string& target :
       std::vector<std::string>{"/api/courses", "/api/courses/" + id, "/api/courses/" + id + "/export"}) {
    HttpReply r = http_get(port, target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.raw.find("sk-"), std::string::npos) << target;
    EXPECT_EQ(r.raw.find("api_key"), std::string::npos) << target;
  }
}

TEST(ModelConfigs, SaveListAndDelete) {
  ServerProcess server;
  const int port = server.port();
  HttpReply first = http_post_json(port, "/api/model-configs",
                                   {{"name", "  主力  "}, {"baseUrl", "http://a"}, {"apiKey", "sk-a"},
                                    {"model", "m1"}, {"temperature", "0.2"}, {"provider", "x"}});
  ASSERT_EQ(first.status, 200) << first.body;
  HttpReply second = http_post_json(port, "/api/model-configs", {{"name", "备用"}});
  ASSERT_EQ(second.status, 200);

  Json configs = http_get(port, "/api/model-configs").json()["configs"];
  ASSERT_EQ(configs.size(), 2u);
  // The list is newest first, so the configuration saved second is at index 0.
  EXPECT_EQ(configs[0]["name"], "备用");
  EXPECT_EQ(configs[1], (Json{{"id", first.json()["id"]}, {"name", "主力"}, {"base_url", "http://a"},
                              {"api_key", "…"}, {"model", "m1"}, {"temperature", 0.2}, {"provider", "x"},
                              {"has_key", true}}));
  // Without a key the field is an empty text, not the ellipsis, and has_key is false; a client can
  // tell the two states apart.
  EXPECT_EQ(configs[0]["api_key"], "");
  EXPECT_EQ(configs[0]["has_key"], false);
  EXPECT_EQ(configs[0]["temperature"], 0.7);
  EXPECT_EQ(configs[0]["provider"], "");
  EXPECT_EQ(keys_of(configs[0]), (std::vector<std::string>{"id", "name", "base_url", "api_key", "model",
                                                           "temperature", "provider", "has_key"}));

  for (const char* body : {R"({})", R"({"name": "  "})", R"({"name": null})"}) {
    HttpReply r = http_request(port, "POST", "/api/model-configs", body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.json()["error"], "配置名不能为空");
  }
  HttpReply listed_key = http_request(port, "POST", "/api/model-configs", R"({"name": "n", "apiKey": ["k"]})");
  EXPECT_EQ(listed_key.status, 400);
  EXPECT_EQ(listed_key.json()["error"], "字段 apiKey 应为文本");
  EXPECT_EQ(http_request(port, "POST", "/api/model-configs", "{x").json()["error"].get<std::string>().rfind(
                "bad request: ", 0),
            0u);

  std::string id = first.json()["id"];
  // A further path segment after the id gets the same reply. The list below is read after both
  // requests, so it shows that one configuration is gone and the other untouched, not which
  // request removed it.
  EXPECT_EQ(http_request(port, "DELETE", "/api/model-configs/" + id + "/extra").body, R"({"ok": true})");
  EXPECT_EQ(http_request(port, "DELETE", "/api/model-configs/" + id).body, R"({"ok": true})");
  configs = http_get(port, "/api/model-configs").json()["configs"];
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0]["name"], "备用");
}

TEST(ModelConfigs, ListShowsOnlyTheEndsOfAKey) {
  ServerProcess server;
  const int port = server.port();
  // Below 12 code points a key is shown as the ellipsis alone; from 12 on, its first three and
  // last four code points stay visible. "sk-abcdefghi" has exactly 12, so "sk-" and "fghi" are
  // shown and the five between are hidden. The row with emoji also has 12: three, eight letters
  // and one. An empty key stays empty and a null key stays null, both with has_key false.
  struct Case {
    Json key;  // as saved
    Json shown;
    bool has_key;
  } cases[] = {
      {"sk-x", "…", true},
      {"sk-abcdefgh", "…", true},                        // 11 code points
      {"sk-abcdefghi", "sk-…fghi", true},                // 12
      {"sk-proj-0123456789abcdef", "sk-…cdef", true},
      {"密钥一二三四五六七八九十", "密钥一…七八九十", true},  // counted in code points, not bytes
      {"😀😁😂abcdefgh😃", "😀😁😂…fgh😃", true},
      {"", "", false},
      {nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(http_post_json(port, "/api/model-configs", {{"name", "c"}, {"apiKey", c.key}}).status, 200);
  }
  HttpReply list = http_get(port, "/api/model-configs");
  Json configs = list.json()["configs"];
  ASSERT_EQ(configs.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Turns the order round to match the table: with 8 cases, case 0 is the last entry, at index
    // 7.
    const Json& cfg = configs[configs.size() - 1 - i];  // newest first
    EXPECT_EQ(cfg["api_key"], cases[i].shown) << cases[i].key;
    EXPECT_EQ(cfg["has_key"], cases[i].has_key) << cases[i].key;
  }
  // The whole 12-character key and the middle parts of two longer ones must not occur anywhere in
  // the reply, whatever the field.
  for (const char* whole : {"sk-abcdefghi", "0123456789", "二三四"}) EXPECT_EQ(list.raw.find(whole), std::string::npos);
  // The keys themselves stay stored as they were.
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM model_configs WHERE api_key='sk-proj-0123456789abcdef'"), 1);
}

// Three layers decide each setting: a field in the body wins, then the saved configuration, then
// what the course already had. Name, desc and teaching_mode are never taken from the
// configuration, so the course stays "A" although the configuration has a name of its own.
TEST(Courses, ConfigCopiesASavedConfigurationUnderTheBodysFields) {
  ServerProcess server;
  const int port = server.port();
  const std::string cfg = http_post_json(port, "/api/model-configs",
                                         {{"name", "主力"}, {"baseUrl", "http://saved/v1"}, {"apiKey", "sk-saved-key"},
                                          {"model", "saved-model"}, {"temperature", 0.2}, {"provider", "saved"}})
                              .json()["id"];
  const std::string id = create_course(port, {{"name", "A"}, {"desc", "d"}, {"baseUrl", "http://own"},
                                              {"apiKey", "sk-own"}, {"model", "own"}, {"temperature", 1.1},
                                              {"provider", "own"}, {"teaching_mode", "qa"}});
  auto row = [&] {
    return db_rows(server.data_dir(), "SELECT name, desc, provider, base_url, api_key, model, temperature, "
                                      "teaching_mode FROM courses WHERE id='" + id + "'")[0];
  };
  const std::string config = "/api/courses/" + id + "/config";

  HttpReply r = http_post_json(port, config, {{"model_config_id", cfg}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok": true})");
  EXPECT_EQ(row(), (Json{{"name", "A"}, {"desc", "d"}, {"provider", "saved"}, {"base_url", "http://saved/v1"},
                         {"api_key", "sk-saved-key"}, {"model", "saved-model"}, {"temperature", 0.2},
                         {"teaching_mode", "qa"}}));

  // Puts the course's own key and model back; otherwise the next request would find the saved key
  // already there and could not show that it is copied again.
  ASSERT_EQ(http_post_json(port, config, {{"apiKey", "sk-own"}, {"model", "own"}}).status, 200);
  r = http_post_json(port, config, {{"model_config_id", cfg}, {"model", "typed"}, {"temperature", 0.9},
                                    {"name", "B"}, {"teaching_mode", "lecture"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(row(), (Json{{"name", "B"}, {"desc", "d"}, {"provider", "saved"}, {"base_url", "http://saved/v1"},
                         {"api_key", "sk-saved-key"}, {"model", "typed"}, {"temperature", 0.9},
                         {"teaching_mode", "lecture"}}));
  // The configuration has a key of its own, so this shows the one in the body taking precedence.
  ASSERT_EQ(http_post_json(port, config, {{"model_config_id", cfg}, {"apiKey", "sk-typed"}}).status, 200);
  EXPECT_EQ(row()["api_key"], "sk-typed");

  // A configuration without a key (a local service) keeps the course's own.
  const std::string keyless =
      http_post_json(port, "/api/model-configs", {{"name", "本地"}, {"baseUrl", "http://local/v1"}, {"model", "l"}})
          .json()["id"];
  ASSERT_EQ(http_post_json(port, config, {{"model_config_id", keyless}}).status, 200);
  EXPECT_EQ(row()["api_key"], "sk-typed");
  EXPECT_EQ(row()["base_url"], "http://local/v1");
}

TEST(Courses, ConfigRefusesAMissingOrMistypedConfigurationAndStoresNothing) {
  ServerProcess server;
  const int port = server.port();
  const std::string id = create_course(port, {{"name", "A"}, {"model", "kept"}});
  const std::string cfg = http_post_json(port, "/api/model-configs", {{"name", "c"}, {"model", "m"}}).json()["id"];
  // The checks run in a fixed order: JSON syntax, then the course, then the type of
  // model_config_id, then whether that configuration exists. The unknown course with the id 5
  // shows it, giving 404 and not 400. Neither an empty text nor null counts as leaving the field
  // out: the first is an id that matches nothing (404), the second a wrong type (400).
  struct Case {
    std::string cid, body;
    int status;
    std::string error;  // "bad request: " checks the prefix
  } cases[] = {
      {id, R"({"model_config_id": "nosuch", "model": "x"})", 404, "模型配置不存在"},
      {id, R"({"model_config_id": "", "model": "x"})", 404, "模型配置不存在"},
      {id, R"({"model_config_id": 5, "model": "x"})", 400, "字段 model_config_id 应为已保存模型配置的 id（文本）"},
      {id, R"({"model_config_id": null})", 400, "字段 model_config_id 应为已保存模型配置的 id（文本）"},
      {id, R"({"model_config_id": [")" + cfg + R"("]})", 400, "字段 model_config_id 应为已保存模型配置的 id（文本）"},
      {"missing", R"({"model_config_id": 5})", 404, "课程不存在"},
      {"missing", R"({"model_config_id": ")" + cfg + R"("})", 404, "课程不存在"},
      {id, R"({"model_config_id": ")" + cfg + R"(")", 400, "bad request: "},
  };
  for (const Case& c : cases) {
    HttpReply r = http_request(port, "POST", "/api/courses/" + c.cid + "/config", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " -> " << r.body;
    const std::string error = r.json().value("error", "");
    if (c.error == "bad request: ") {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error) << c.body;
    }
  }
  // Some refused bodies also carry a model of "x", which would show up here if a field were
  // written before the id was checked.
  EXPECT_EQ(db_rows(server.data_dir(), "SELECT model FROM courses")[0]["model"], "kept");
}

TEST(ModelConfigs, SavedFromACourseTakesItsSettingsUnderTheBodysFields) {
  ServerProcess server;
  const int port = server.port();
  const std::string cid = create_course(port, {{"name", "A"}, {"baseUrl", "http://course/v1"}, {"apiKey", "sk-course"},
                                               {"model", "course-model"}, {"temperature", 0.4}, {"provider", "p"}});
  // Checks the reply, then fetches the new row by the id in it. A failed save has no id and
  // matches no row, and at(0) then throws, which ends the test instead of reading past the end.
  auto stored = [&](const HttpReply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    return db_rows(server.data_dir(), "SELECT name, base_url, api_key, model, temperature, provider FROM "
                                      "model_configs WHERE id='" + r.json().value("id", "") + "'")
        .at(0);
  };
  // Only the name comes from the body, and it is trimmed; the key is copied on the server's side,
  // without the client having to know it.
  EXPECT_EQ(stored(http_post_json(port, "/api/model-configs", {{"name", " 课程的 "}, {"from_course", cid}})),
            (Json{{"name", "课程的"}, {"base_url", "http://course/v1"}, {"api_key", "sk-course"},
                  {"model", "course-model"}, {"temperature", 0.4}, {"provider", "p"}}));
  // An empty provider in the body still overrides the course's "p", because being present is what
  // counts. The temperature given as text is stored as the number 1.5.
  EXPECT_EQ(stored(http_post_json(port, "/api/model-configs",
                                  {{"name", "改"}, {"from_course", cid}, {"baseUrl", "http://typed"}, {"apiKey", "sk-typed"},
                                   {"model", "typed"}, {"temperature", "1.5"}, {"provider", ""}})),
            (Json{{"name", "改"}, {"base_url", "http://typed"}, {"api_key", "sk-typed"}, {"model", "typed"},
                  {"temperature", 1.5}, {"provider", ""}}));
  // A course's NULL settings give the defaults of a configuration saved without them.
  db_rows(server.data_dir(), "UPDATE courses SET api_key=NULL, model=NULL, temperature=NULL");
  EXPECT_EQ(stored(http_post_json(port, "/api/model-configs", {{"name", "空"}, {"from_course", cid}})),
            (Json{{"name", "空"}, {"base_url", "http://course/v1"}, {"api_key", ""}, {"model", ""},
                  {"temperature", 0.7}, {"provider", "p"}}));

  // The saves above have left rows behind, so the refused requests are measured against this count
  // and not against zero.
  const long long before = db_count(server.data_dir(), "SELECT COUNT(*) FROM model_configs");
  // The last row has both a blank name and an unknown course and expects the complaint about the
  // name, so the name is checked before the course is looked up. A null from_course is a type
  // error, not the same as leaving it out.
  struct Case {
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {{{"name", "x"}, {"from_course", "nosuch"}}, 404, "课程不存在"},
      {{{"name", "x"}, {"from_course", 7}}, 400, "字段 from_course 应为课程的 id（文本）"},
      {{{"name", "x"}, {"from_course", nullptr}}, 400, "字段 from_course 应为课程的 id（文本）"},
      {{{"name", " "}, {"from_course", "nosuch"}}, 400, "配置名不能为空"},
  };
  for (const Case& c : cases) {
    HttpReply r = http_post_json(port, "/api/model-configs", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " -> " << r.body;
    EXPECT_EQ(r.json().value("error", ""), c.error);
  }
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM model_configs"), before);
}

}  // namespace
}  // namespace tessaro::testing
