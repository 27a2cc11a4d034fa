// Scanned books through the upload endpoint: OCR, its switch, the missing language
// data, and the progress and cancellation of an upload by its id.
#include <gtest/gtest.h>

#include <future>

#include "tests/library/library_support.h"
#include "tests/library/pdf_builder.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

// Starts a real server, sends it scanned PDFs drawn at test time, and checks the reply, the
// database rows, the books folder and the status kept under the upload id. A test begins by
// building a Course, which brings up the server and creates one course in it. Tests that need
// recognised text skip themselves when the language data are absent; the ones on the OCR switch,
// hidden data and malformed ids do not need the data. The cancel and disconnect tests first wait
// until recognition is under way, since acting sooner would not show that running work is stopped.
const char* const kZeroChunkWarning =
    "未能从文件中切分出可检索的教材片段（可能是扫描版/图片型 PDF，或文件为空），本次未入库。";
// One English and one Chinese line, so a page is read in full only when both languages are
// recognised.
const std::vector<std::string> kLines = {"Scanned pages become text", "扫描版教材也可以用来学习"};

bool ocr_data_installed() {
  // An empty TESSDATA_PREFIX counts as unset, so the check then looks in the default folder.
  const char* env = std::getenv("TESSDATA_PREFIX");
  const std::filesystem::path dir = env && *env ? env : "/usr/share/tesseract-ocr/5/tessdata";
  return std::filesystem::exists(dir / "chi_sim.traineddata") && std::filesystem::exists(dir / "eng.traineddata");
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// before any work; inside a helper it would leave only the helper.
#define REQUIRE_OCR_DATA()   \
  if (!ocr_data_installed()) \
  GTEST_SKIP() << "Tesseract's chi_sim and eng data are missing (scripts/setup installs them)"

// Members are initialised in the order they are declared: the server first, then its port, then a
// course created through that port. Moving `server` below the others would make them use an object
// that does not exist yet.
struct Course {
  ServerProcess server;
  int port = server.port();
  std::string cid = create_course(port, {{"name", "扫描"}});
  explicit Course(ServerOptions options = {}) : server(std::move(options)) {}

  // The table name is pasted into the SQL as it is, so pass plain table names.
  long long rows(const std::string& table) { return db_count(server.data_dir(), "SELECT COUNT(*) FROM " + table); }
  Json status(const std::string& id) { return http_get(port, "/api/uploads/" + id).json(); }
};

TEST(OcrUpload, AScanIsStoredAsTheTextOnItsPagesWithProgressUnderItsId) {
  REQUIRE_OCR_DATA();
  Course c;
  HttpReply r = upload(c.port, c.cid, "scan.pdf", build_scanned_pdf({kLines}), 120, "?upload_id=scan-0001");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["chunks"], 1);
  const std::vector<Json> chunks = db_rows(c.server.data_dir(), "SELECT text, page FROM chunks");
  ASSERT_EQ(chunks.size(), 1u);
  const std::string text = chunks[0]["text"];
  // Each line is searched for separately, which leaves open what whitespace the recognition puts
  // between them.
  for (const std::string& line : kLines) EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(chunks[0]["page"], 1);
  // Comparing the dumped text pins the order of the keys and the null as well as the values.
  EXPECT_EQ(c.status("scan-0001").dump(),
            R"({"upload_id":"scan-0001","stage":"done","pages_done":1,"pages_total":1,"recognised":1,)"
            R"("skipped":0,"seconds_left":null,"cancelled":false})");
  // Too late to cancel.
  HttpReply late = http_request(c.port, "DELETE", "/api/uploads/scan-0001");
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(late.json()["error"], "上传已完成，无法取消");
}

TEST(OcrUpload, WithOcrOffOrItsDataHiddenAScanGetsTheZeroChunkWarningAsBefore) {
  const std::string pdf = build_scanned_pdf({kLines});
  // One expected reply serves both cases: a switch turned off and missing data must look the same
  // to the client, with no resource id.
  const std::string today = Json{{"chunks", 0}, {"warning", kZeroChunkWarning}}.dump();
  {
    Course c;
    HttpReply r = upload(c.port, c.cid, "scan.pdf", pdf, 60, "?ocr=0");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json().dump(), today);
  }
  const std::filesystem::path empty = make_temp_dir("tessdata-empty");
  {
    ServerOptions hidden;
    // The folder exists but holds no language data, so this case works the same whether or not the
    // machine has them installed.
    hidden.env["TESSDATA_PREFIX"] = empty.string();
    Course c(hidden);
    HttpReply r = upload(c.port, c.cid, "scan.pdf", pdf, 60, "?upload_id=hidden-01");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json().dump(), today);
    EXPECT_EQ(c.status("hidden-01")["recognised"], 0);
    EXPECT_EQ(c.rows("resources"), 0);
    EXPECT_EQ(book_files(c.server.data_dir()), std::vector<std::string>{});
  }
  // The server pointed at this folder was destroyed at the end of its block, so nothing uses the
  // folder any more.
  std::filesystem::remove_all(empty);
}

TEST(OcrUpload, ACancelledUploadIsRefusedAndStoresNothing) {
  REQUIRE_OCR_DATA();
  ServerOptions one_worker;
  one_worker.env["TESSARO_OCR_WORKERS"] = "1";  // pages one after another: time to cancel
  Course c(one_worker);
  const std::string pdf = build_scanned_pdf(std::vector<std::vector<std::string>>(6, kLines));
  // upload() blocks until the reply, so it needs its own thread; without launch::async it could be
  // deferred until get() and the wait below would time out. The future is declared after `c` and
  // `pdf`, so if an assertion leaves early its destructor waits for the thread before they go.
  std::future<HttpReply> answer =
      std::async(std::launch::async, [&] { return upload(c.port, c.cid, "scan.pdf", pdf, 300, "?upload_id=cancel-me"); });
  ASSERT_TRUE(wait_for(
      [&] {
        HttpReply s = http_get(c.port, "/api/uploads/cancel-me");
        // Until the server knows the id it answers 404, so the status is checked before the stage
        // is read.
        return s.status == 200 && s.json()["stage"] == "recognising";
      },
      60));
  HttpReply del = http_request(c.port, "DELETE", "/api/uploads/cancel-me");
  EXPECT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(del.json().dump(), R"({"upload_id":"cancel-me","cancelled":true})");
  // The DELETE reply only acknowledges the request; the refusal itself arrives on the upload's own
  // connection.
  HttpReply r = answer.get();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "上传已取消");
  EXPECT_EQ(c.status("cancel-me")["cancelled"], true);
  EXPECT_EQ(c.rows("resources"), 0);
  EXPECT_EQ(c.rows("chunks"), 0);
  EXPECT_EQ(book_files(c.server.data_dir()), std::vector<std::string>{});
}

TEST(OcrUpload, AClientThatLeavesStopsTheWorkersAndStoresNothing) {
  REQUIRE_OCR_DATA();
  ServerOptions one_worker;
  one_worker.env["TESSARO_OCR_WORKERS"] = "1";  // pages one after another: time to leave
  Course c(one_worker);
  const int pid = c.server.pid();
  const std::string pdf = build_scanned_pdf(std::vector<std::vector<std::string>>(6, kLines));
  ASSERT_EQ(child_processes(pid), std::vector<int>{});
  // Taken before the client connects, so returning to this number means the client's connection
  // has been closed.
  const int sockets = open_sockets(pid);
  {
    // No upload id: nothing but the connection tells that the learner has gone.
    OpenConnection client(c.port);
    client.send(upload_request(c.port, c.cid, "scan.pdf", pdf));
    ASSERT_TRUE(wait_for([&] { return !child_processes(pid).empty(); }, 60));
  }
  // The tables are read only after the workers and the connection are gone; an earlier look could
  // find them empty just because the upload was still running.
  EXPECT_TRUE(wait_for([&] { return child_processes(pid).empty() && open_sockets(pid) == sockets; }, 60));
  EXPECT_EQ(c.rows("resources"), 0);
  EXPECT_EQ(c.rows("chunks"), 0);
  EXPECT_EQ(book_files(c.server.data_dir()), std::vector<std::string>{});
}

TEST(OcrUpload, UploadIdsAreCheckedOnEveryEndpoint) {
  Course c;
  // "short" has 5 characters, under the minimum of 8; "has.a.dot" is long enough at 9 but contains
  // dots; "never-seen" is well formed, so it gets as far as the lookup and gives 404.
  struct Case {
    std::string method, target;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "/api/uploads/short", 400, "上传编号无效：应为 8 到 64 个字母、数字、- 或 _"},
      {"DELETE", "/api/uploads/has.a.dot", 400, "上传编号无效：应为 8 到 64 个字母、数字、- 或 _"},
      {"GET", "/api/uploads/never-seen", 404, "上传不存在"},
      {"DELETE", "/api/uploads/never-seen", 404, "上传不存在"},
  };
  for (const Case& k : cases) {
    HttpReply r = http_request(c.port, k.method, k.target);
    EXPECT_EQ(r.status, k.status) << k.target;
    EXPECT_EQ(r.json()["error"], k.error) << k.target;
  }
  // Decoded, the id is "bad id x": exactly 8 characters, so the spaces alone make it invalid.
  HttpReply r = upload(c.port, c.cid, "a.txt", "some text", 60, "?upload_id=bad%20id%20x");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "上传编号无效：应为 8 到 64 个字母、数字、- 或 _");
  EXPECT_EQ(c.rows("resources"), 0);
  // A text file goes through the stages too.
  ASSERT_EQ(upload(c.port, c.cid, "a.txt", "some text", 60, "?upload_id=text-0001").status, 200);
  EXPECT_EQ(c.status("text-0001")["stage"], "done");
}

}  // namespace
}  // namespace tessaro::testing
