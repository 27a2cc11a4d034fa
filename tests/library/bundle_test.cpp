// Course bundles: export as a download, import as a new course.
#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>
#include <set>

#include "common/base64.h"
#include "tests/library/library_support.h"
#include "tests/library/pdf_builder.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

// Keeps the order in which the reply holds its headers, so a comparison with a list checks the
// order too.
std::vector<std::string> header_names(const HttpReply& r) {
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(name);
  return names;
}

// A course with a text file and a PDF with an outline.
std::string make_course(int port, const Json& settings) {
  // The exports below count on this course giving four chunks: two from the text file, which its
  // 1000 letters make too long for one, and two from the PDF.
  std::string id = create_course(port, settings);
  // U+2028, U+2029 and U+0085 count as line ends for some line splitters. Inside a chunk's text
  // they must not break a line of chunks.jsonl, which only '\n' separates.
  EXPECT_EQ(upload(port, id, "notes.md", std::string(1000, 'n') + " 笔记\u2028行\u2029段\u0085尾").status, 200);
  PdfLayout layout;
  // The empty middle page gives no chunk but still counts as a page: "Gamma page" is the PDF's
  // second chunk and has page 3. The outline counts from 0, so its target for that page is 2.
  layout.pages = {"Alpha page", "", "Gamma page"};
  layout.outline = {{"1 Alpha", 0, {}}, {"2 Gamma", 2, {}}};
  EXPECT_EQ(upload(port, id, "book.pdf", build_pdf(layout)).status, 200);
  return id;
}

TEST(Bundle, ExportIsAZipOfMetaAndChunkLines) {
  ServerProcess server;
  const int port = server.port();
  // The name holds a space, a slash and Chinese characters to exercise the download header. The
  // API key is a recognisable text that can be searched for in the exported metadata.
  std::string id = make_course(port, {{"name", "系统 课程/2"}, {"desc", "描述"}, {"provider", "p"},
                                      {"baseUrl", "http://b"}, {"apiKey", "sk-never"}, {"model", "m"},
                                      {"temperature", 0.25}, {"teaching_mode", "lecture"}});
  // The two clock readings bracket the export, so the entries' times can be checked without
  // knowing the exact moment.
  const std::time_t before = std::time(nullptr);
  Exported e = export_course(port, id);
  const std::time_t after = std::time(nullptr);
  const HttpReply& r = e.reply;

  EXPECT_EQ(header_names(r), (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Disposition",
                                                        "Content-Length", "Access-Control-Allow-Origin"}));
  EXPECT_EQ(r.header("Content-Type"), "application/zip");
  // The plain filename is a fixed ASCII fallback; filename* carries the course name in UTF-8 with
  // percent escapes. The space becomes %20 and the slash %2F, so the name cannot be read as a path
  // with two parts.
  EXPECT_EQ(r.header("Content-Disposition"),
            "attachment; filename=\"course.tutorbundle\"; "
            "filename*=UTF-8''%E7%B3%BB%E7%BB%9F%20%E8%AF%BE%E7%A8%8B%2F2");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "http://127.0.0.1:" + std::to_string(port));

  ASSERT_EQ(e.entries.size(), 2u);
  EXPECT_EQ(e.entries[0].name, "meta.json");
  EXPECT_EQ(e.entries[1].name, "chunks.jsonl");
  for (const ZipItem& item : e.entries) {
    EXPECT_EQ(item.method, ZIP_CM_DEFLATE) << item.name;
    // DOS times have a resolution of two seconds.
    EXPECT_GE(item.mtime, before - 2) << item.name;
    EXPECT_LE(item.mtime, after + 2) << item.name;
  }

  const std::string& meta_text = e.entries[0].data;
  // rfind with position 0 tests for a prefix. Comparing the raw text also fixes the key order and
  // the indent of two spaces, which the parsed JSON would not show.
  EXPECT_EQ(meta_text.rfind("{\n  \"app\": \"Veltora\",\n  \"app_version\": \"0.1.0\",\n  \"exported_at\": \"", 0), 0u)
      << meta_text;
  EXPECT_NE(meta_text.find("\"name\": \"系统 课程/2\""), std::string::npos);
  EXPECT_EQ(meta_text.find("sk-never"), std::string::npos);
  // The whole object is compared, so an additional field would fail here too. The setting sent as
  // baseUrl is exported as base_url.
  EXPECT_EQ(e.meta["course"], (Json{{"name", "系统 课程/2"}, {"desc", "描述"}, {"provider", "p"},
                                    {"base_url", "http://b"}, {"model", "m"}, {"temperature", 0.25},
                                    {"teaching_mode", "lecture"}}));
  const Json& res = e.meta["resources"];
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0]["filename"], "notes.md");
  EXPECT_EQ(res[1]["filename"], "book.pdf");
  std::vector<std::string> keys;
  for (auto it = res[1].begin(); it != res[1].end(); ++it) keys.push_back(it.key());
  // The exported resource has fewer keys than the book list: pages and has_original are not part
  // of it.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "filename", "rtype", "added_at", "chunk_count"}));

  const std::string& lines = e.entries[1].data;
  // Newlines stand between the chunk lines, with none after the last.
  EXPECT_NE(lines.back(), '\n');
  ASSERT_EQ(e.chunks.size(), 4u);  // two of the text file, two PDF pages with text
  EXPECT_EQ(e.chunks[0]["resource_id"], res[0]["id"]);
  EXPECT_EQ(e.chunks[3], (Json{{"resource_id", res[1]["id"]}, {"chapter", "2 Gamma"}, {"page", 3},
                               {"text", "Gamma page"}}));
  EXPECT_NE(lines.find("笔记\u2028行\u2029段\u0085尾"), std::string::npos);  // written as themselves
}

// Imports a course next to its original on the same server, then exports the copy and compares the
// two exports, so nearly everything is checked through the format itself.
TEST(Bundle, ImportRecreatesTheCourseUnderNewIds) {
  ServerProcess server;
  const int port = server.port();
  // These settings are easily lost on the way: spaces around the name, a null description, and a
  // temperature of 0 that must not be taken for one that is not set.
  std::string id = make_course(port, {{"name", "  往返  "}, {"desc", nullptr}, {"apiKey", "sk-x"},
                                      {"temperature", 0}, {"teaching_mode", "lecture"}});
  Exported original = export_course(port, id);
  HttpReply r = import_bundle(port, original.reply.body);
  ASSERT_EQ(r.status, 200) << r.body;
  Json answer = r.json();
  std::string new_id = answer["id"];
  EXPECT_NE(new_id, id);
  EXPECT_EQ(answer, (Json{{"id", new_id}, {"name", "往返"}, {"chunks", 4}}));

  // Read from the database because the export leaves the API key out. The copy must have an empty
  // key although the original had one.
  Json row = db_rows(server.data_dir(), "SELECT * FROM courses WHERE id='" + new_id + "'")[0];
  EXPECT_EQ(row["name"], "往返");
  EXPECT_TRUE(row["desc"].is_null());
  EXPECT_EQ(row["api_key"], "");
  EXPECT_EQ(row["temperature"], 0.0);
  EXPECT_EQ(row["teaching_mode"], "lecture");

  Exported copy = export_course(port, new_id);
  ASSERT_EQ(copy.chunks.size(), original.chunks.size());
  const Json& old_res = original.meta["resources"];
  const Json& new_res = copy.meta["resources"];
  ASSERT_EQ(new_res.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(new_res[i]["id"], old_res[i]["id"]);
    // added_at is carried over from the bundle, so an imported book keeps the date of its first
    // upload.
    for (const char* k : {"filename", "rtype", "added_at", "chunk_count"}) EXPECT_EQ(new_res[i][k], old_res[i][k]);
  }
  for (std::size_t i = 0; i < copy.chunks.size(); ++i) {
    Json a = original.chunks[i], b = copy.chunks[i];
    // Finds which of the two books the original chunk belongs to, 0 for notes.md and 1 for
    // book.pdf; the copied chunk must name the new id of the same book. Once the ids are erased
    // the rest must be equal, and comparing by index shows that the order of the chunks is kept.
    std::size_t which = a["resource_id"] == old_res[0]["id"] ? 0 : 1;
    EXPECT_EQ(b["resource_id"], new_res[which]["id"]) << i;
    a.erase("resource_id");
    b.erase("resource_id");
    EXPECT_EQ(a, b) << i;
  }
  EXPECT_EQ(course_detail(port, new_id)["chapters"], (Json{"notes.md", "1 Alpha", "2 Gamma"}));
  // The books' languages are found from the imported text, as an upload finds them.
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM book_languages WHERE course_id='" + new_id +
                                            "' AND resource_id IN (SELECT id FROM resources) AND language != ''"),
            2);

  // A second import is a course of its own.
  HttpReply again = import_bundle(port, original.reply.body);
  ASSERT_EQ(again.status, 200);
  EXPECT_NE(again.json()["id"], new_id);
  // The original and its two imports.
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM courses"), 3);
}

TEST(Bundle, NamesInTheDownloadHeader) {
  ServerProcess server;
  const int port = server.port();
  std::string id = create_course(port, {{"name", "x"}});
  // Letters, digits and "-._~" stand for themselves and other bytes are escaped one by one: "数" is
  // three bytes in UTF-8 and becomes %E6%95%B0. An empty name and a null one both fall back to
  // "course".
  struct Case {
    Json name;
    std::string encoded;
  } cases[] = {{"A-b.c_d~e", "A-b.c_d~e"}, {"a b/c", "a%20b%2Fc"}, {"", "course"}, {nullptr, "course"},
               {"数", "%E6%95%B0"}};
  for (const Case& c : cases) {
    // One course is renamed for each case. The check is fatal because after a failed rename the
    // export would still carry the name of the case before.
    ASSERT_EQ(http_post_json(port, "/api/courses/" + id + "/config", {{"name", c.name}}).status, 200);
    HttpReply r = http_get(port, "/api/courses/" + id + "/export");
    EXPECT_EQ(r.header("Content-Disposition"),
              "attachment; filename=\"course.tutorbundle\"; filename*=UTF-8''" + c.encoded);
  }
  EXPECT_EQ(http_get(port, "/api/courses/missing/export").json()["error"], "课程不存在");
}

// A course without books still exports both entries, the second with no bytes. The import has to
// tell this empty chunks.jsonl from an absent one, which it refuses.
TEST(Bundle, EmptyCourseRoundTrip) {
  ServerProcess server;
  const int port = server.port();
  Exported e = export_course(port, create_course(port, {{"name", "空"}}));
  ASSERT_EQ(e.entries.size(), 2u);
  EXPECT_EQ(e.entries[1].data, "");
  EXPECT_EQ(e.entries[1].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(e.meta["resources"], Json::array());
  HttpReply r = import_bundle(port, e.reply.body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["name"], "空");
  EXPECT_EQ(r.json()["chunks"], 0);
}

TEST(Bundle, ImportTakesWhatItCanFromHandMadeBundles) {
  ServerProcess server;
  const int port = server.port();
  // The name is only spaces, so the import's default name is used. Two of the three resources
  // share the id "r1", and the second has nothing but an id.
  Json meta = {{"course", {{"name", "  "}, {"desc", "d"}}},
               {"resources", {{{"id", "r1"}, {"filename", "a.txt"}}, {{"id", "r2"}}, {{"id", "r1"}, {"rtype", "pdf"}}}}};
  // Nine lines, of which five become chunks, "one" to "five". The text that is no JSON, the line
  // of spaces, the empty line and the last object, which is cut off, are skipped; the '\r' before
  // the first newline does no harm.
  std::string lines = std::string("{\"resource_id\": \"r1\", \"text\": \"one\", \"chapter\": \"c\", \"page\": 4}\r\n") +
                      "not json at all\n"
                      "   \n"
                      "\n"
                      "{\"resource_id\": \"r2\", \"text\": \"two\"}\n"
                      "{\"resource_id\": \"gone\", \"text\": \"three\"}\n"
                      "{\"resource_id\": \"gone\", \"text\": \"four\"}\n"
                      "{\"text\": \"five\"}\n"
                      "{\"text\": \"six\"";
  HttpReply r = import_bundle(port, make_bundle(meta, lines));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["name"], "导入的课程");
  EXPECT_EQ(r.json()["chunks"], 5);
  std::string cid = r.json()["id"];
  const auto& dir = server.data_dir();
  auto res = db_rows(dir, "SELECT id, filename, rtype, chunk_count FROM resources ORDER BY rowid");
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0]["filename"], "a.txt");
  EXPECT_EQ(res[1]["filename"], "resource");
  EXPECT_EQ(res[2]["rtype"], "pdf");
  // One chunk names "r2", yet the count is 0: chunk_count is taken from the metadata, which has
  // none here, and is not counted from the lines.
  EXPECT_EQ(res[1]["chunk_count"], 0);
  auto chunks = db_rows(dir, "SELECT resource_id, text, chapter, page FROM chunks ORDER BY id");
  ASSERT_EQ(chunks.size(), 5u);
  // Where two resources share an id, the later one gets the chunks: "one" belongs to the third
  // row, the PDF, and not to a.txt.
  EXPECT_EQ(chunks[0], (Json{{"resource_id", res[2]["id"]}, {"text", "one"}, {"chapter", "c"}, {"page", 4}}));
  EXPECT_EQ(chunks[1]["resource_id"], res[1]["id"]);
  // A missing chapter becomes an empty text, while a missing page stays null.
  EXPECT_EQ(chunks[1]["chapter"], "");
  EXPECT_TRUE(chunks[1]["page"].is_null());
  // Unknown resource ids: each chunk gets an id of its own, with no resource row behind it.
  std::set<std::string> orphan_ids;
  for (std::size_t i = 2; i < 5; ++i) orphan_ids.insert(chunks[i]["resource_id"].get<std::string>());
  // "three" and "four" both name "gone" and "five" names nothing, yet there are three different
  // ids: an unknown id is not remembered for the next chunk that uses it.
  EXPECT_EQ(orphan_ids.size(), 3u);
  for (const auto& o : orphan_ids) EXPECT_EQ(db_count(dir, "SELECT COUNT(*) FROM resources WHERE id='" + o + "'"), 0);
  EXPECT_EQ(db_rows(dir, "SELECT desc FROM courses")[0]["desc"], "d");
}

// An imported chunk of a contents or index page is marked as an uploaded one is, from
// its text: the bundle carries no marks.
TEST(Bundle, ImportMarksContentsAndIndexChunks) {
  ServerProcess server;
  const int port = server.port();
  const Json meta = {{"course", {{"name", "目录"}}}, {"resources", {{{"id", "r1"}, {"filename", "book.pdf"}}}}};
  const std::string lines =
      "{\"resource_id\": \"r1\", \"text\": \"目录 1.1 概述 . . . . . . 1 1.2 安装 . . . . . . 3 1.3 使用 . . . . . . 7\"}\n"
      "{\"resource_id\": \"r1\", \"text\": \"安装之后即可使用。\"}\n"
      "{\"resource_id\": \"r1\", \"text\": \"索引 概述, 1 安装, 3, 5 使用, 7\"}\n"
      "{\"resource_id\": \"r1\", \"text\": 12}";
  HttpReply r = import_bundle(port, make_bundle(meta, lines));
  ASSERT_EQ(r.status, 200) << r.body;
  // The join gives only marked chunks. The ordinary sentence and the chunk whose text is the
  // number 12 are imported without a mark, so two of the four lines come back.
  EXPECT_EQ(db_rows(server.data_dir(),
                    "SELECT c.text, s.kind FROM chunks c JOIN chunk_skips s ON s.chunk_id = c.id ORDER BY c.id"),
            (std::vector<Json>{{{"text", "目录 1.1 概述 . . . . . . 1 1.2 安装 . . . . . . 3 1.3 使用 . . . . . . 7"},
                                {"kind", "contents"}},
                               {{"text", "索引 概述, 1 安装, 3, 5 使用, 7"}, {"kind", "index"}}}));
}

TEST(Bundle, ACourseWithTextFieldsAtTheirLimitImportsAgain) {
  ServerProcess server;
  const int port = server.port();
  // The limit counts characters, not bytes: this text is exactly 100000 characters but 300000
  // bytes in UTF-8. A course that could be created must also pass the import's check of the same
  // fields.
  const std::string at = repeat("中", 100000);
  const Json fields = {{"name", at}, {"desc", at}, {"provider", at}, {"baseUrl", at}, {"model", at}};
  Exported e = export_course(port, create_course(port, fields));
  HttpReply r = import_bundle(port, e.reply.body);
  // The cut keeps a failure readable, since the reply may repeat the very long name.
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
  Json row = db_rows(server.data_dir(), "SELECT name, desc, provider, base_url, model FROM courses WHERE id='" +
                                            r.json()["id"].get<std::string>() + "'")[0];
  for (const char* column : {"name", "desc", "provider", "base_url", "model"}) EXPECT_EQ(row[column], at) << column;
}

// Each resource of a bundle is a row, however little of "meta.json" it takes.
TEST(Bundle, TenThousandResourcesAreTheMostABundleMayList) {
  ServerProcess server;
  // The resources are empty objects, about three bytes each, so the list reaches its limit on
  // entries long before meta.json gets near its limit on size.
  auto with = [](std::size_t n) {
    return make_bundle({{"course", {{"name", "多"}}}, {"resources", Json(std::vector<Json>(n, Json::object()))}}, "");
  };
  HttpReply at = import_bundle(server.port(), with(10000));
  ASSERT_EQ(at.status, 200) << at.body;
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM resources"), 10000);
  HttpReply over = import_bundle(server.port(), with(10001));
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.header("X-Tessaro-Error"), "bundle_unreadable");
  EXPECT_EQ(over.json()["error"], "压缩包解析失败：meta.json 列出的资源超过 10000 个");
  // The counts are still those of the first import: the refused bundle added neither its course
  // nor a part of its resources.
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM courses"), 1);
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM resources"), 10000);
}

// One server takes the cases in turn, and the tables are counted once at the end. Several bundles
// have a good chunk line before the bad one, so a refusal must also leave nothing of what was read
// before it.
TEST(Bundle, BrokenBundlesAreRefusedAndLeaveNothing) {
  ServerProcess server;
  const int port = server.port();
  const Json meta = {{"course", {{"name", "n"}}}};
  const std::string ok_lines = R"({"text": "a"})";
  // The size cases go just past their limits: "{}" and 16777215 spaces make 16 MiB plus one byte,
  // the long line is 4 MiB plus one, the nesting is 513 levels and the description 100001
  // characters. The five characters of the Base64 case leave one over after a group of four, and
  // its six bits cannot make a byte. The first 60 bytes of a ZIP lack the directory at its end.
  struct Case {
    const char* name;
    std::string body;  // the whole request body
    int status;
    std::string error_prefix;
  } cases[] = {
      {"no data", R"({})", 400, "压缩包数据为空"},
      {"empty data", R"({"data": ""})", 400, "压缩包数据为空"},
      {"not JSON", "{data", 400, "bad request: "},
      {"not Base64", R"({"data": "QUJDR"})", 400, "压缩包解析失败："},
      {"not a ZIP", Json{{"data", base64_encode("PK but not really a zip")}}.dump(), 400, "压缩包解析失败："},
      {"truncated ZIP", Json{{"data", base64_encode(make_bundle(meta, ok_lines).substr(0, 60))}}.dump(), 400,
       "压缩包解析失败："},
      {"no chunks.jsonl", Json{{"data", base64_encode(make_zip({{"meta.json", "{}"}}))}}.dump(), 400,
       "压缩包解析失败："},
      {"no meta.json", Json{{"data", base64_encode(make_zip({{"chunks.jsonl", ok_lines}}))}}.dump(), 400,
       "压缩包解析失败："},
      {"meta not JSON", Json{{"data", base64_encode(make_zip({{"meta.json", "{"}, {"chunks.jsonl", ""}}))}}.dump(),
       400, "压缩包解析失败："},
      {"chunks not UTF-8",
       Json{{"data", base64_encode(make_zip({{"meta.json", "{}"}, {"chunks.jsonl", "{\"text\": \"\xff\"}"}}))}}.dump(),
       400, "压缩包解析失败："},
      {"meta is an array", Json{{"data", base64_encode(make_bundle(Json::array(), ok_lines))}}.dump(), 500, ""},
      {"course is text", Json{{"data", base64_encode(make_bundle({{"course", "x"}}, ok_lines))}}.dump(), 500, ""},
      {"resource is a number",
       Json{{"data", base64_encode(make_bundle({{"resources", {1}}}, ok_lines))}}.dump(), 500, ""},
      {"a chunk line is a number",
       Json{{"data", base64_encode(make_bundle(meta, ok_lines + "\n42\n" + ok_lines))}}.dump(), 500, ""},
      {"a chunk text is an array",
       Json{{"data", base64_encode(make_bundle(meta, ok_lines + "\n{\"text\": [1]}"))}}.dump(), 500, ""},
      // What a bundle may cost to read is limited, whatever its archive claims.
      {"meta.json over 16 MiB",
       Json{{"data", base64_encode(make_zip({{"meta.json", "{}" + std::string((16 << 20) - 1, ' ')},
                                             {"chunks.jsonl", ok_lines}}))}}.dump(),
       400, "压缩包解析失败：meta.json 超过 16 MiB"},
      {"a chunk line over 4 MiB",
       Json{{"data", base64_encode(make_bundle(meta, ok_lines + "\n" + std::string((4 << 20) + 1, ' ')))}}.dump(),
       400, "压缩包解析失败：chunks.jsonl 中有一行超过 4 MiB"},
      {"a chunk line nested too deep",
       Json{{"data", base64_encode(make_bundle(meta, ok_lines + "\n" + std::string(513, '[') + std::string(513, ']')))}}
           .dump(),
       400, "压缩包解析失败：chunks.jsonl 中有一行的 JSON 嵌套超过 512 层"},
      {"a course field too long",
       Json{{"data", base64_encode(make_bundle({{"course", {{"desc", std::string(100001, 'd')}}}}, ok_lines))}}.dump(),
       400, "字段 desc 过长（超过 100000 个字符）"},
  };
  for (const Case& c : cases) {
    // The bodies are posted as they stand and not through import_bundle, because some are not
    // valid JSON or have no data field.
    HttpReply r = http_request(port, "POST", "/api/courses/import", c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // An empty prefix matches any error text, so the cases that expect 500 fix the status and not
    // the wording.
    EXPECT_EQ(r.json().value("error", "").rfind(c.error_prefix, 0), 0u) << c.name << ": " << r.body;
  }
  const auto& dir = server.data_dir();
  for (const char* table : {"courses", "resources", "chunks"})
    EXPECT_EQ(db_count(dir, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
}

}  // namespace
}  // namespace tessaro::testing
