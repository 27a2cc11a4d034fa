// The learner's books: each upload's original kept in the data directory, the book list,
// deleting a book, originals in bundles, and the start-up sweep of files no row names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "tests/library/library_support.h"
#include "tests/library/pdf_builder.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

// SHA-256 of the three bytes "abc", which the first test uploads as its text book. The uploaded
// text and this digest have to change together.
const char* const kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Outline targets count pages from 0, so "2 Gamma" with target 2 opens on the third page. The Beta
// page has no entry of its own, so the book gives two chapters but three chunks, one per page; the
// counts in the tests below rest on both numbers.
std::string three_page_pdf() {
  PdfLayout layout;
  layout.pages = {"Alpha page", "Beta page", "Gamma page"};
  layout.outline = {{"1 Alpha", 0, {}}, {"2 Gamma", 2, {}}};
  return build_pdf(layout);
}

// Checks the status even for callers that drop the id. It uses EXPECT because the fatal ASSERT
// macros need a function that returns void; after a failed upload the test goes on, with "" where
// the reply names no resource_id.
std::string resource_id(const HttpReply& uploaded) {
  EXPECT_EQ(uploaded.status, 200) << uploaded.body;
  return uploaded.json().value("resource_id", "");
}

// `ext` goes without its dot and in lower case: the original of "Book.PDF" is looked for as
// <id>.pdf.
fs::path book_path(const ServerProcess& s, const std::string& rid, const std::string& ext) {
  return s.data_dir() / "books" / (rid + "." + ext);
}

TEST(Books, UploadsKeepTheirOriginalAndTheListShowsEveryBook) {
  ServerProcess server;
  const int port = server.port();
  const std::string cid = create_course(port, {{"name", "书"}});
  const std::string pdf = three_page_pdf();
  const std::string pdf_id = resource_id(upload(port, cid, "Book.PDF", pdf));
  // The name climbs two directories up, so the file checks below also show that the stored file is
  // named after the resource id and not after the upload.
  const std::string txt_id = resource_id(upload(port, cid, "../../notes.txt", "abc"));
  // A book stored before originals were kept: a row and chunks, no file.
  db_rows(server.data_dir(), "INSERT INTO resources (id, course_id, filename, rtype, added_at, chunk_count) VALUES "
                             "('old', '" + cid + "', 'old.md', 'md', '2024-01-01 10:00:00', 1)");

  // The hand-inserted row has the oldest date but is expected last, so the books come in the order
  // they were stored, not sorted by added_at.
  const Json list = book_list(port, cid);
  ASSERT_EQ(list.size(), 3u) << list;
  std::vector<std::string> keys;
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  // Comparing the keys as a vector fixes their order in the reply as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "filename", "rtype", "added_at", "chunk_count", "pages",
                                            "has_original"}));
  EXPECT_EQ(list[0]["id"], pdf_id);
  EXPECT_EQ(list[0]["filename"], "Book.PDF");
  EXPECT_EQ(list[0]["rtype"], "pdf");
  EXPECT_EQ(list[0]["chunk_count"], 3);
  EXPECT_EQ(list[0]["pages"], 3);
  EXPECT_EQ(list[0]["has_original"], true);
  EXPECT_EQ(list[1]["filename"], "../../notes.txt");  // the name is kept as uploaded, never used as a path
  // A text file has no pages, which the list reports as null and not as 0.
  EXPECT_TRUE(list[1]["pages"].is_null());
  EXPECT_EQ(list[1]["has_original"], true);
  // No chunk was inserted for this row, so the chunk_count of 1 can only come from its column.
  // With no resource_files row and no file, pages is null and has_original is false.
  EXPECT_EQ(list[2], (Json{{"id", "old"}, {"filename", "old.md"}, {"rtype", "md"}, {"added_at", "2024-01-01 10:00:00"},
                           {"chunk_count", 1}, {"pages", nullptr}, {"has_original", false}}));

  // The server makes the ids, so which name sorts first is not known here; min and max put the
  // expected pair in order.
  EXPECT_EQ(book_files(server.data_dir()), (std::vector<std::string>{std::min(pdf_id + ".pdf", txt_id + ".txt"),
                                                                     std::max(pdf_id + ".pdf", txt_id + ".txt")}));
  EXPECT_EQ(file_bytes(book_path(server, pdf_id, "pdf")), pdf);
  struct stat st {};
  ASSERT_EQ(::stat(book_path(server, txt_id, "txt").c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(db_rows(server.data_dir(), "SELECT * FROM resource_files WHERE resource_id='" + txt_id + "'")[0],
            (Json{{"resource_id", txt_id}, {"size", 3}, {"page_count", nullptr}, {"sha256", kAbcSha256}}));

  HttpReply missing = http_get(port, "/api/courses/nosuch/resources");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error": "课程不存在"})");
  // A course without books answers with an empty array, while an unknown course is a 404.
  EXPECT_EQ(book_list(port, create_course(port, {{"name", "空"}})), Json::array());
}

// The status alone does not tell whether a book was kept: the first two uploads answer 200 and
// still must leave neither a file nor a row.
TEST(Books, UploadsThatStoreNothingKeepNoFile) {
  ServerProcess server;
  const int port = server.port();
  const std::string cid = create_course(port, {{"name", "书"}});
  // A PDF that opens but has no text on either page, as a scan would.
  PdfLayout blank;
  blank.pages = {"", " "};
  struct Case {
    const char* name;
    std::string filename, bytes;
    int status;
  } cases[] = {
      {"zero chunks (written, then removed)", "scan.pdf", build_pdf(blank), 200},
      {"text of white space only", "blank.md", " \n ", 200},
      {"a PDF that does not open", "bad.pdf", "not a pdf", 400},
      {"a type without loader", "a.docx", "PK", 400},
  };
  for (const Case& c : cases) {
    HttpReply r = upload(port, cid, c.filename, c.bytes);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // Looked at after each upload, so that a leftover file is reported under the case that wrote
    // it.
    EXPECT_EQ(book_files(server.data_dir()), std::vector<std::string>{}) << c.name;
  }
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM resource_files"), 0);
  EXPECT_EQ(book_list(port, cid), Json::array());
}

TEST(Books, DeletingABookTakesItsChunksFileAndChapters) {
  ServerProcess server;
  const int port = server.port();
  const std::string cid = create_course(port, {{"name", "书"}});
  const std::string other = create_course(port, {{"name", "别的课"}});
  const std::string pdf_id = resource_id(upload(port, cid, "book.pdf", three_page_pdf()));
  const std::string txt_id = resource_id(upload(port, cid, "notes.txt", "notes of the course"));
  const std::string other_id = resource_id(upload(port, other, "theirs.txt", "another course"));
  // The chapters follow the order of the uploads. A book without an outline counts as one chapter
  // under its file name.
  ASSERT_EQ(course_detail(port, cid)["chapters"], (Json{"1 Alpha", "2 Gamma", "notes.txt"}));

  // A book of another course gets the same answer as an id that does not exist, so the reply does
  // not tell that the id is in use elsewhere.
  struct Refused {
    std::string path, body;
  } refused[] = {
      {"/api/courses/nosuch/resources/" + pdf_id, R"({"error": "课程不存在"})"},
      {"/api/courses/" + cid + "/resources/" + other_id, R"({"error": "教材不存在"})"},  // another course's
      {"/api/courses/" + cid + "/resources/nosuch", R"({"error": "教材不存在"})"},
  };
  for (const Refused& c : refused) {
    HttpReply r = http_request(port, "DELETE", c.path);
    EXPECT_EQ(r.status, 404) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // The three originals are still there, so none of the refused requests deleted anything, the one
  // naming the other course's book included.
  EXPECT_EQ(book_files(server.data_dir()).size(), 3u);
  // The marks of contents and index pages go with their chunks.
  db_rows(server.data_dir(), "INSERT INTO chunk_skips (chunk_id, kind) SELECT id, 'contents' FROM chunks");

  HttpReply del = http_request(port, "DELETE", "/api/courses/" + cid + "/resources/" + pdf_id);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body, R"({"ok": true})");
  Json detail = course_detail(port, cid);
  EXPECT_EQ(detail["resources"], 1);
  EXPECT_EQ(detail["chunks"], 1);
  EXPECT_EQ(detail["chapters"], (Json{"notes.txt"}));
  EXPECT_EQ(http_get(port, "/api/courses/" + cid + "/stats").json()["chapters_total"], 1);
  EXPECT_EQ(book_list(port, cid).size(), 1u);
  EXPECT_FALSE(fs::exists(book_path(server, pdf_id, "pdf")));
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM chunks WHERE resource_id='" + pdf_id + "'"), 0);
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM resource_files WHERE resource_id='" + pdf_id + "'"), 0);
  // The insert above made five marks, one per chunk: three for the PDF and one for each text file.
  // Deleting the PDF must take its three, which leaves no mark without a chunk and two in all.
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM chunk_skips WHERE chunk_id NOT IN (SELECT id FROM chunks)"),
            0);
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM chunk_skips"), 2);  // the notes' and the other course's
  EXPECT_EQ(http_request(port, "DELETE", "/api/courses/" + cid + "/resources/" + pdf_id).status, 404);  // once

  // The last book may go too; the other course keeps its own.
  ASSERT_EQ(http_request(port, "DELETE", "/api/courses/" + cid + "/resources/" + txt_id).status, 200);
  detail = course_detail(port, cid);
  EXPECT_EQ(detail["chunks"], 0);
  EXPECT_EQ(detail["chapters"], Json::array());
  EXPECT_EQ(book_files(server.data_dir()), (std::vector<std::string>{other_id + ".txt"}));
  EXPECT_EQ(course_detail(port, other)["chunks"], 1);
}

TEST(Books, CourseDeletionRemovesItsOriginalsAndNoOthers) {
  ServerProcess server;
  const int port = server.port();
  const std::string gone = create_course(port, {{"name", "删"}});
  const std::string kept = create_course(port, {{"name", "留"}});
  // The ids of these two are not needed; the call is there for its check of the upload's status.
  resource_id(upload(port, gone, "a.pdf", three_page_pdf()));
  resource_id(upload(port, gone, "b.txt", "b"));
  const std::string kept_id = resource_id(upload(port, kept, "c.md", "c"));
  ASSERT_EQ(http_request(port, "DELETE", "/api/courses/" + gone).status, 200);
  EXPECT_EQ(book_files(server.data_dir()), (std::vector<std::string>{kept_id + ".md"}));
  // The one row left belongs to the kept course, so the rows went together with the files.
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM resource_files"), 1);
}

// What a crash leaves between a file and its rows: the file of a deletion that had
// committed, an unfinished write, the row of a resource that is gone. The next start
// removes them and nothing of a living book.
TEST(Books, StartUpSweepsOriginalsNoRowNames) {
  ServerOptions options;
  options.data_dir = make_temp_dir("tessaro-books");  // given, so it outlives the first server
  std::string cid, kept_id;
  {
    // The inner scope ends the first server before the leftovers are planted, so that only the
    // next start can be what removes them.
    ServerProcess server(options);
    cid = create_course(server.port(), {{"name", "书"}});
    kept_id = resource_id(upload(server.port(), cid, "kept.txt", "kept"));
  }
  const fs::path books = options.data_dir / "books";
  ASSERT_TRUE(fs::exists(books / (kept_id + ".txt")));
  // The planted files are dated an hour back; the test says nothing about files written just
  // before the start.
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {"0123456789abcdef0123456789abcdef.pdf", "fedcba9876543210fedcba9876543210.txt.part"}) {
    // The temporary stream is closed at the end of this statement. Were it still open, its later
    // flush would set the file's time to now again, after the next line had moved it back.
    std::ofstream(books / name) << "left behind";
    fs::last_write_time(books / name, an_hour_ago);
  }
  db_rows(options.data_dir, "INSERT INTO resource_files (resource_id, size) VALUES ('no-such-resource', 1)");

  {
    ServerProcess restarted(options);
    // The start-up message counts what was swept: one record, the row inserted above, and two
    // files, the .pdf and the .part. Planting more leftovers changes these numbers.
    EXPECT_NE(restarted.stdout_text().find("、原文件记录 1、原文件 2"), std::string::npos) << restarted.stdout_text();
    EXPECT_EQ(book_files(options.data_dir), (std::vector<std::string>{kept_id + ".txt"}));
    EXPECT_EQ(book_list(restarted.port(), cid)[0]["has_original"], true);
    EXPECT_EQ(db_count(options.data_dir, "SELECT COUNT(*) FROM resource_files"), 1);
  }
  // Only once the server has exited: a live one may still be writing its database files.
  fs::remove_all(options.data_dir);
}

}  // namespace
}  // namespace tessaro::testing
