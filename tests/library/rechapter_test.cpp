// Chapters of a stored book recomputed from its original's outline.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/library/library_support.h"
#include "tests/library/pdf_builder.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

// Six pages; the outline names a chapter with a word and leaves pages between its items.
std::string outlined_pdf() {
  PdfLayout layout;
  layout.pages = {"Cover page", "Basics one", "Basics two", "Basics three", "More one", "More two"};
  // Destinations are 0-based: the items point at pages 1, 2 and 5 of the book, leaving pages 3, 4
  // and 6 to take the chapter before them.
  layout.outline = {{"Preface", 0, {}}, {"Chapter 1 Basics", 1, {}}, {"2 More", 4, {}}};
  return build_pdf(layout);
}

std::vector<std::string> chapters_of(const ServerProcess& s, const std::string& rid) {
  std::vector<std::string> out;
  // Each page of these books is short enough for one chunk, so ordering by id gives one chapter
  // per page in page order.
  for (const Json& row : db_rows(s.data_dir(), "SELECT chapter FROM chunks WHERE resource_id='" + rid + "' ORDER BY id"))
    out.push_back(row["chapter"].get<std::string>());
  return out;
}

// The status is left to the caller, since the refusal cases use this too.
HttpReply rechapter(int port, const std::string& rid) {
  return http_post_json(port, "/api/resources/" + rid + "/rechapter", Json::object());
}

// The first entry is empty because "Preface" has neither a number nor a chapter word and does not
// count as a chapter.
const std::vector<std::string> kFilled{"", "Chapter 1 Basics", "Chapter 1 Basics", "Chapter 1 Basics", "2 More", "2 More"};

TEST(Rechapter, NewUploadsFollowTheOutlineAndOlderChunksAreRecomputed) {
  ServerProcess server;
  const int port = server.port();
  const std::string cid = create_course(port, {{"name", "书"}});
  const HttpReply up = upload(port, cid, "book.pdf", outlined_pdf());
  ASSERT_EQ(up.status, 200) << up.body;
  const std::string rid = up.json()["resource_id"];
  EXPECT_EQ(chapters_of(server, rid), kFilled);

  // The chapters an earlier ingestion gave: only pages an item points at, digit-led titles only.
  db_rows(server.data_dir(), "UPDATE chunks SET chapter = CASE page WHEN 5 THEN '2 More' ELSE '' END WHERE resource_id='" +
                                 rid + "'");
  HttpReply first = rechapter(port, rid);
  ASSERT_EQ(first.status, 200) << first.body;
  // The update left "2 More" on page 5 and nothing elsewhere. Pages 2, 3, 4 and 6 therefore
  // change, while page 1 stays empty and page 5 is already right: 4 of 6.
  EXPECT_EQ(first.body, R"({"changed": 4, "chunks": 6})");
  EXPECT_EQ(chapters_of(server, rid), kFilled);
  EXPECT_EQ(course_detail(port, cid)["chapters"], (Json{"Chapter 1 Basics", "2 More"}));

  // A second run finds each chapter as it should be, so the count covers real differences and not
  // rows visited.
  HttpReply again = rechapter(port, rid);
  EXPECT_EQ(again.body, R"({"changed": 0, "chunks": 6})");
}

TEST(Rechapter, BooksWithoutAPdfOriginalAndUnknownBooksAreRefused) {
  ServerProcess server;
  const int port = server.port();
  const std::string cid = create_course(port, {{"name", "书"}});
  const std::string pdf_id = upload(port, cid, "book.pdf", outlined_pdf()).json()["resource_id"];
  const std::string txt_id = upload(port, cid, "notes.txt", "plain notes").json()["resource_id"];
  // A bundle without originals gives books without files.
  const HttpReply imported = import_bundle(port, export_course(port, cid).reply.body);
  ASSERT_EQ(imported.status, 200) << imported.body;
  // The imported course also holds the text book, so the type filter picks the PDF one. Its type
  // is still "pdf" though it has no file, which shows that the type alone is not enough for a
  // recomputation.
  const std::string imported_id =
      db_rows(server.data_dir(), "SELECT id FROM resources WHERE course_id='" + imported.json()["id"].get<std::string>() +
                                     "' AND rtype='pdf'")[0]["id"];
  // An original that went missing from the books folder.
  const std::string lost_id = upload(port, cid, "lost.pdf", outlined_pdf()).json()["resource_id"];
  // Deleted behind the server's back, so the database row still describes a PDF book.
  std::filesystem::remove(server.data_dir() / "books" / (lost_id + ".pdf"));

  struct Case {
    const char* name;
    std::string rid;
    int status;
    const char* code;
  } cases[] = {
      {"unknown id", "nosuch", 404, "book_not_found"},
      {"a text book", txt_id, 400, "no_pdf_original"},
      {"imported without originals", imported_id, 400, "no_pdf_original"},
      {"original gone from disk", lost_id, 400, "no_pdf_original"},
  };
  // Kept to show that a refused request leaves the stored chapters as they were.
  const std::vector<std::string> before = chapters_of(server, imported_id);
  for (const Case& c : cases) {
    HttpReply r = rechapter(port, c.rid);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // A missing header becomes "" and fails as a mismatch.
    EXPECT_EQ(r.header("X-Tessaro-Error").value_or(""), c.code) << c.name;
    EXPECT_TRUE(r.json()["error"].is_string()) << c.name;
  }
  EXPECT_EQ(chapters_of(server, imported_id), before);
  // The intact PDF book of the same course still works, so the refusals come from the state of the
  // other books and not from the endpoint.
  EXPECT_EQ(rechapter(port, pdf_id).status, 200);
}

}  // namespace
}  // namespace tessaro::testing
