// Uploading textbook files: the checks, the loaders and the chunks they leave behind.
#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/utf8.h"
#include "tests/library/library_support.h"
#include "tests/library/pdf_builder.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

// Posts files to a real server and checks the reply together with what is left in the database.
// The fixture starts a server and creates a course for each test, so row counts cover that test's
// uploads alone. Cases follow a file through its checks: the course, the declared length, the
// JSON, the Base64 text, the size, the type, and then the loader and the cutting into chunks.
// Refused, unchunkable and abandoned uploads must leave no rows behind. Most tests send files
// through upload(), while those on malformed or oversized requests write the body or the raw HTTP
// themselves.
const char* const kZeroChunkWarning =
    "未能从文件中切分出可检索的教材片段（可能是扫描版/图片型 PDF，或文件为空），本次未入库。";

// `cid` needs `port` and `port` needs `server`, so the three must stay declared in this order.
class Upload : public ::testing::Test {
 protected:
  ServerProcess server;
  int port = server.port();
  std::string cid = create_course(port, {{"name", "课程"}});

  // Sends the body exactly as given, so a case can carry broken JSON, missing keys or values of
  // the wrong type.
  HttpReply post(const std::string& body) {
    return http_request(port, "POST", "/api/courses/" + cid + "/resources", body);
  }
  long long resources() { return db_count(server.data_dir(), "SELECT COUNT(*) FROM resources"); }
  long long chunks() { return db_count(server.data_dir(), "SELECT COUNT(*) FROM chunks"); }
};

TEST_F(Upload, RefusesBadRequestsInOrderAndStoresNothing) {
  const std::string ok_data = base64_encode("hello");
  // Small differences decide the message. "QUJDR" has 5 characters and cannot be whole Base64, and
  // a Chinese character in the data fails too, but "@@@ !!" is skipped over and decodes to
  // nothing, hence an empty file. For the type only the last suffix counts, in lower case:
  // "paper.tar.gz" gives ".gz", "scan.PNG" gives ".png", and a name without a dot gives just ".".
  struct Case {
    std::string body;
    std::string error;  // exact, or a prefix when it ends with "："/": "
  } cases[] = {
      {"{broken", "bad request: "},
      {R"({})", "文件数据为空"},
      {R"({"filename": "a.txt", "data": ""})", "文件数据为空"},
      {R"({"filename": "a.txt", "data": null})", "文件数据为空"},
      {R"({"filename": "a.txt", "data": "QUJD\u4e2d"})", "文件数据解码失败（不是合法的 Base64）"},
      {R"({"filename": "a.txt", "data": "QUJDR"})", "文件数据解码失败（不是合法的 Base64）"},
      {R"({"filename": "a.txt", "data": 12345})", "文件数据解码失败（不是合法的 Base64）"},
      {R"({"filename": "a.txt", "data": "@@@ !!"})", "文件内容为空"},
      {R"({"filename": 7, "data": ")" + ok_data + R"("})", ""},
      {R"({"data": ")" + ok_data + R"("})", "不支持的资源类型：.（当前支持：markdown, md, pdf, txt）"},
      {R"({"filename": "README", "data": ")" + ok_data + R"("})",
       "不支持的资源类型：.（当前支持：markdown, md, pdf, txt）"},
      {R"({"filename": "paper.tar.gz", "data": ")" + ok_data + R"("})",
       "不支持的资源类型：.gz（当前支持：markdown, md, pdf, txt）"},
      {R"({"filename": "scan.PNG", "data": ")" + ok_data + R"("})",
       "不支持的资源类型：.png（当前支持：markdown, md, pdf, txt）"},
  };
  for (const Case& c : cases) {
    HttpReply r = post(c.body);
    EXPECT_EQ(r.status, 400) << c.body << " -> " << r.body;
    std::string error = r.json().value("error", "");
    // Parse errors are compared by their beginning because the rest is the parser's own wording.
    // An empty expectation asks for some message, whatever it says.
    if (c.error == "bad request: ") {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    } else if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.body;
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  // The course check comes first, before the body is even read.
  HttpReply r = http_request(port, "POST", "/api/courses/none/resources", "{broken");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json()["error"], "课程不存在");
  // Checked once after all the cases, so a single row left by one of them fails the test.
  EXPECT_EQ(resources(), 0);
  EXPECT_EQ(chunks(), 0);
}

TEST_F(Upload, TextFilesAreCutIntoOverlappingChunksNamedAfterTheFile) {
  // Lengths in code points: 900 gives one chunk, 901 and 1000 two, 1681 three.
  struct Case {
    std::size_t length;
    std::vector<std::size_t> chunk_lengths;
  } cases[] = {{900, {900}}, {901, {900, 121}}, {1000, {900, 220}}, {1681, {900, 900, 121}}};
  for (const Case& c : cases) {
    std::string text;
    // Alternates one-byte and three-byte characters, so a cut measured in bytes would give other
    // lengths or split a character.
    for (std::size_t i = 0; i < c.length; ++i) text += (i % 2) ? "课" : "a";
    // The upper-case suffix must still be accepted and stored as type "txt", while the chapter
    // keeps the name as written.
    std::string name = "len" + std::to_string(c.length) + ".TXT";
    HttpReply r = upload(port, cid, name, text);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["chunks"], c.chunk_lengths.size());
    // The reply's keys keep their order, and the id comes first.
    EXPECT_EQ(r.json().begin().key(), "resource_id");
    auto rows = db_rows(server.data_dir(), "SELECT text, chapter, page FROM chunks WHERE resource_id='" +
                                               r.json()["resource_id"].get<std::string>() + "' ORDER BY id");
    ASSERT_EQ(rows.size(), c.chunk_lengths.size());
    const std::u32string all = to_u32(text);
    std::size_t start = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i]["text"], to_utf8(all.substr(start, c.chunk_lengths[i]))) << c.length << " #" << i;
      EXPECT_EQ(rows[i]["chapter"], name);
      EXPECT_TRUE(rows[i]["page"].is_null());
      // Chunks hold up to 900 characters and start 780 apart, so neighbours share 120. For 1681
      // characters they start at 0, 780 and 1560, and the last has 1681 - 1560 = 121.
      start += 780;
    }
  }
  auto res = db_rows(server.data_dir(), "SELECT filename, rtype, chunk_count FROM resources ORDER BY rowid");
  ASSERT_EQ(res.size(), 4u);
  EXPECT_EQ(res[3], (Json{{"filename", "len1681.TXT"}, {"rtype", "txt"}, {"chunk_count", 3}}));
}

TEST_F(Upload, EncodingsAndMarkdown) {
  // These bytes are not valid UTF-8, so the text comes out right only if the loader falls back to
  // GBK.
  ASSERT_EQ(upload(port, cid, "gbk.txt", "\xB5\xDA\xD2\xBB\xD5\xC2 \xB8\xC5\xC2\xDB").status, 200);
  ASSERT_EQ(upload(port, cid, "bom.md", "\xEF\xBB\xBF# Title\n\n**bold**").status, 200);
  ASSERT_EQ(upload(port, cid, "n.markdown", "  \n plain  \n").status, 200);
  auto rows = db_rows(server.data_dir(), "SELECT text, chapter FROM chunks ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["text"], "第一章 概论");
  // The byte order mark stays in the stored text as U+FEFF, and the Markdown signs are kept as
  // well.
  EXPECT_EQ(rows[1]["text"], "\uFEFF# Title\n\n**bold**");
  // Whitespace at both ends is trimmed.
  EXPECT_EQ(rows[2]["text"], "plain");
  EXPECT_EQ(rows[2]["chapter"], "n.markdown");
}

TEST_F(Upload, PdfPagesCarryPagesAndOutlineChapters) {
  PdfLayout layout;
  // The line break and the runs of spaces must come out as single spaces: "Page 1 body text".
  for (int i = 1; i <= 10; ++i) layout.pages.push_back("Page " + std::to_string(i) + "\n  body    text ");
  layout.pages[2] = repeat("word ", 200);  // 1000 characters: two chunks on page 3
  layout.outline = {{"1 Introduction", 0, {}}, {"List of figures", 4, {}}, {"2 Methods", 9, {}}};
  HttpReply r = upload(port, cid, "Book.PDF", build_pdf(layout));
  ASSERT_EQ(r.status, 200) << r.body;
  // Nine pages give one chunk each and page 3 gives two. From there on the row index equals the
  // page number: row 5 is page 5, row 10 is page 10.
  EXPECT_EQ(r.json()["chunks"], 11);
  auto rows = db_rows(server.data_dir(), "SELECT text, chapter, page FROM chunks ORDER BY id");
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0], (Json{{"text", "Page 1 body text"}, {"chapter", "1 Introduction"}, {"page", 1}}));
  EXPECT_EQ(rows[2]["page"], 3);
  EXPECT_EQ(rows[3]["page"], 3);
  EXPECT_EQ(rows[2]["chapter"], "1 Introduction");  // no item points at page 3: the chapter before it
  // "List of figures" points at this page but is not a chapter title, so the chapter before it
  // goes on.
  EXPECT_EQ(rows[5], (Json{{"text", "Page 5 body text"}, {"chapter", "1 Introduction"}, {"page", 5}}));
  EXPECT_EQ(rows[10], (Json{{"text", "Page 10 body text"}, {"chapter", "2 Methods"}, {"page", 10}}));
  EXPECT_EQ(course_detail(port, cid)["chapters"], (Json{"1 Introduction", "2 Methods"}));
  EXPECT_EQ(db_rows(server.data_dir(), "SELECT rtype FROM resources")[0]["rtype"], "pdf");
}

TEST_F(Upload, NothingChunkableGivesTheWarningAndKeepsNoResource) {
  PdfLayout blank;
  blank.pages = {"", "   ", ""};
  // Two ways to have no text: PDF pages that are empty or blank, and a text file of whitespace
  // that includes the full-width space U+3000.
  struct Case {
    std::string name, bytes;
  } cases[] = {{"scan.pdf", build_pdf(blank)}, {"spaces.txt", " \n\t\u3000 "}};
  for (const Case& c : cases) {
    HttpReply r = upload(port, cid, c.name, c.bytes);
    ASSERT_EQ(r.status, 200) << r.body;
    // The whole body is compared, which also shows that no resource id is given.
    EXPECT_EQ(r.body, std::string(R"({"chunks": 0, "warning": ")") + kZeroChunkWarning + "\"}");
  }
  EXPECT_EQ(resources(), 0);
  EXPECT_EQ(chunks(), 0);
}

TEST_F(Upload, DamagedPdfsAreRefusedOrReadWithoutChaptersAndTheServerLivesOn) {
  PdfLayout layout;
  layout.pages = {"first page", "second page"};
  layout.outline = {{"1 A", 0, {{"1.1 B", 1, {}}}}};
  const std::string pdf = build_pdf(layout);

  // The message for junk is matched by its beginning, as details may follow the colon. A file that
  // starts like a PDF but stops early gets the message about truncation instead.
  struct Refused {
    const char* name;
    std::string bytes, error_prefix;
  } refused[] = {
      {"junk", "this is not a PDF", "无法打开 PDF 文件："},
      {"header only", pdf.substr(0, 16), "PDF 文件不完整（可能已被截断），无法读取"},
      {"cut in half", pdf.substr(0, pdf.size() / 2), "PDF 文件不完整（可能已被截断），无法读取"},
      {"encrypted", encrypt_pdf(pdf, "pw"), "PDF 文件已加密，无法读取"},
  };
  for (const Refused& c : refused) {
    HttpReply r = upload(port, cid, "bad.pdf", c.bytes);
    EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
    EXPECT_EQ(r.json().value("error", "").rfind(c.error_prefix, 0), 0u) << c.name << ": " << r.body;
  }
  EXPECT_EQ(resources(), 0);

  PdfLayout cyclic = layout, deep = layout;
  // The loop runs through the first item's child, so a walk that did not notice it would never
  // end.
  cyclic.fault = OutlineFault::child_cycle;
  // Replaces the outline by a single chain of 100,000 nested items, deep enough to exhaust the
  // stack of a walk that calls itself for each level.
  deep.outline_depth = 100000;
  for (const PdfLayout* s : {&cyclic, &deep}) {
    HttpReply r = upload(port, cid, "outline.pdf", build_pdf(*s));
    ASSERT_EQ(r.status, 200) << r.body;
    // The pages are sound, so both are stored; only the chapters are given up.
    EXPECT_EQ(r.json()["chunks"], 2);
  }
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM chunks WHERE chapter != ''"), 0);

  // Cut anywhere: refused every time, nothing stored, and the server goes on.
  const long long before = resources();
  // Starts with an empty file and moves on by a ninth of the size. The condition keeps at least 7
  // bytes missing, so the last cut does more than trim the line end.
  for (std::size_t cut = 0; cut + 6 < pdf.size(); cut += pdf.size() / 9) {
    HttpReply r = upload(port, cid, "cut.pdf", pdf.substr(0, cut));
    EXPECT_EQ(r.status, 400) << cut << ": " << r.body;
  }
  EXPECT_EQ(resources(), before);
  EXPECT_EQ(http_get(port, "/api/version").status, 200);
  // MuPDF's warnings and the errors it reports while failing never reach the console.
  EXPECT_EQ(server.stderr_text(), "");
}

TEST_F(Upload, SixtyMebibytesIsTheLimit) {
  // A file of "x" bytes: its Base64 text is written out directly ("xxx" is "eHh4"), and a
  // type without a loader makes a file that passes the size check fail at the next step,
  // so even sanitizer builds get through the 60 MiB case quickly.
  const std::size_t limit = 62914560;  // 3 * 20971520
  std::string data;
  // Four characters for every 3 bytes, and 4 more for the group that goes over the limit.
  data.reserve(limit / 3 * 4 + 4);
  for (std::size_t i = 0; i < limit / 3; ++i) data += "eHh4";
  auto post_big = [&](const std::string& b64) {
    const std::string body = R"({"filename": "big.bin", "data": ")" + b64 + "\"}";
    return http_raw(port,
                    "POST /api/courses/" + cid + "/resources HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\n" + token_line() + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                    600);
  };
  HttpReply at = post_big(data);
  EXPECT_EQ(at.status, 400);
  // Being refused for its type shows that a file of exactly 62,914,560 bytes passed the size
  // check.
  EXPECT_EQ(at.json().value("error", ""), "不支持的资源类型：.bin（当前支持：markdown, md, pdf, txt）");
  // "eA==" is one more "x". The text before it is made of whole groups without padding, so it can
  // simply be appended, and the file is 1 byte over.
  HttpReply over = post_big(data + "eA==");
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.json().value("error", ""), "文件过大（>60MB），请拆分后上传");
}

TEST_F(Upload, ABodyTooLongToHoldAFileWithinTheLimitIsRefusedBeforeItIsSent) {
  // The Base64 text of 60 MiB (83,886,080 characters), room for it broken into MIME's
  // lines (4,415,056) and 64 KiB for the name and the JSON around it.
  const long long bound = 88366672;
  // Gives the headers alone, so the declared length need not match what is sent after them.
  const auto head = [&](long long length) {
    return "POST /api/courses/" + cid + "/resources HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           token_line() + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  // Over it: answered and closed with no byte of the body sent.
  OpenConnection over(port);
  over.send(head(bound + 1));
  // Returns when the server closes. A server that waited for the declared body would not answer
  // here, as none is coming.
  const std::string refused = over.read_to_close();
  EXPECT_EQ(refused.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << refused;
  EXPECT_NE(refused.find("\r\nX-Tessaro-Error: file_too_large\r\n"), std::string::npos) << refused;
  EXPECT_TRUE(refused.ends_with("\r\n\r\n{\"error\": \"文件过大（>60MB），请拆分后上传\"}")) << refused;
  // At it: the body is read, here one that ends early and so is no JSON.
  OpenConnection at(port);
  at.send(head(bound) + R"({"filename": "a.txt", "data": ")");
  // Ends the client's side of the connection, so the server stops waiting for the rest of the
  // declared length but can still reply.
  at.finish_sending();
  const std::string read = at.read_to_close();
  EXPECT_EQ(read.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << read;
  // Reaching the JSON parser shows that a length of exactly the bound was let through.
  EXPECT_NE(read.find("{\"error\": \"bad request: "), std::string::npos) << read;
  EXPECT_EQ(resources(), 0);
}

TEST_F(Upload, AClientThatLeavesBeforeTheBookIsStoredCancelsTheUploadWithAnIdOrWithout) {
  // Long enough that reading and storing it takes far longer than the client's closing.
  const std::string book = repeat("A long book has many words in it. ", 300000);
  for (const std::string query : {"", "?upload_id=leaving-01"}) {
    // Counted before the client connects, so the wait below can tell when its connection is gone.
    const int sockets = open_sockets(server.pid());
    {
      // The whole request is sent, then the block's end closes the connection without reading a
      // reply.
      OpenConnection client(port);
      client.send(upload_request(port, cid, "long.txt", book, query));
    }
    // The server has closed the connection once it is done with the upload.
    EXPECT_TRUE(wait_for([&] { return open_sockets(server.pid()) == sockets; }, 120)) << query;
    EXPECT_EQ(resources(), 0) << query;
    EXPECT_EQ(chunks(), 0) << query;
  }
  const Json status = http_get(port, "/api/uploads/leaving-01").json();
  // "done" here means that the work has ended, not that the book was stored; `cancelled` tells the
  // two apart.
  EXPECT_EQ(status["stage"], "done");
  EXPECT_EQ(status["cancelled"], true);
  // A client that waits gets the book stored.
  EXPECT_EQ(upload(port, cid, "long.txt", book, 120).status, 200);
  // The same book is stored when the client stays, so the empty tables above came from the leaving
  // and not from the file.
  EXPECT_EQ(resources(), 1);
}

}  // namespace
}  // namespace tessaro::testing
