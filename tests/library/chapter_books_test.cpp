// Each chapter of a course with the book that holds its first chunk, for grouping the
// chapters by book.
#include <gtest/gtest.h>

#include "tests/library/library_support.h"
#include "tests/library/pdf_builder.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

Json chapter_books(int port, const std::string& cid) {
  HttpReply r = http_get(port, "/api/courses/" + cid + "/chapter-books");
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}

TEST(ChapterBooks, CatalogueOrderWithTheBookOfEachChaptersFirstChunk) {
  ServerProcess server;
  const int port = server.port();
  const std::string cid = create_course(port, {{"name", "两本书"}});
  PdfLayout layout;
  layout.pages = {"Alpha page", "Beta page", "Gamma page"};
  layout.outline = {{"1 Alpha", 0, {}}, {"2 Gamma", 2, {}}};
  const std::string pdf_id = upload(port, cid, "Book.pdf", build_pdf(layout)).json().value("resource_id", "");
  const std::string md_id = upload(port, cid, "notes.md", "# notes\nplain text").json().value("resource_id", "");
  ASSERT_FALSE(pdf_id.empty());
  ASSERT_FALSE(md_id.empty());
  // A later chunk of the second book under a chapter of the first, and chunks that came
  // without a book or whose book row is gone.
  db_rows(server.data_dir(),
          "INSERT INTO chunks (course_id, resource_id, text, chapter, page) VALUES "
          "('" + cid + "', '" + md_id + "', 'x', '1 Alpha', 1), ('" + cid + "', NULL, 'y', 'loose', NULL), "
          "('" + cid + "', 'gone', 'z', 'orphan', NULL), ('" + cid + "', '" + md_id + "', 'w', '', NULL)");

  const Json listed = chapter_books(port, cid)["chapters"];
  EXPECT_EQ(listed,
            (Json::array({Json{{"chapter", "1 Alpha"}, {"resource_id", pdf_id}, {"filename", "Book.pdf"}},
                          Json{{"chapter", "2 Gamma"}, {"resource_id", pdf_id}, {"filename", "Book.pdf"}},
                          Json{{"chapter", "notes.md"}, {"resource_id", md_id}, {"filename", "notes.md"}},
                          Json{{"chapter", "loose"}, {"resource_id", ""}, {"filename", ""}},
                          Json{{"chapter", "orphan"}, {"resource_id", "gone"}, {"filename", ""}}})));
  // The same chapters, in the same order, as the catalogue.
  Json names = Json::array();
  for (const Json& c : listed) names.push_back(c["chapter"]);
  EXPECT_EQ(names, course_detail(port, cid)["chapters"]);

  EXPECT_EQ(chapter_books(port, "nosuch"), (Json{{"chapters", Json::array()}}));
}

}  // namespace
}  // namespace tessaro::testing
