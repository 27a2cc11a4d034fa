// The book reader: a resource's outline with its printed labels and chapters, its pages
// drawn and read with the places of an excerpt, and the chunk texts around a chunk.
#include <gtest/gtest.h>

#include "tests/library/library_support.h"
#include "tests/library/pdf_builder.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

// Four pages numbered i, ii, 1, 2, with chapters starting on the first and the third.
std::string labelled_pdf() {
  // Four pages are the least that show both numbering styles running past their first page;
  // PageTextLabelAndWhereAnExcerptStands also searches the third page's text, so its line break
  // matters.
  PdfLayout layout;
  layout.pages = {"Preface page", "Contents page", "Alpha body text\nsecond line", "Beta body text"};
  // The second field is a zero-based page index, while the API counts pages from 1: index 2 comes
  // back as page 3 in the outline reply.
  layout.outline = {{"1 Alpha", 0, {}}, {"2 Beta", 2, {}}};
  // Each key in /Nums is the zero-based index of the page where a numbering range starts, and each
  // range begins again at 1. Index 1 is therefore the second roman page, "ii", and index 2 the
  // first decimal one, "1".
  layout.page_labels = "<< /Nums [0 << /S /r >> 2 << /S /D >>] >>";
  return build_pdf(layout);
}

// Leaves out the outline and the page labels, so that tests can check the null labels and the
// empty chapter list.
std::string plain_pdf(int pages) {
  PdfLayout layout;
  for (int i = 1; i <= pages; ++i) layout.pages.push_back("Page number " + std::to_string(i));
  return build_pdf(layout);
}

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. A refused
// upload is recorded as a failure, and a JSON reply without a resource_id then yields an empty id.
std::string uploaded(int port, const std::string& cid, const std::string& name, const std::string& bytes) {
  const HttpReply r = upload(port, cid, name, bytes);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json().value("resource_id", "");
}

// The width and height in the PNG's IHDR chunk.
std::pair<int, int> png_size(const std::string& png) {
  // The width starts at byte 16, after the 8-byte signature, the 4-byte chunk length and the
  // 4-byte chunk type, and the height ends at byte 24. Shorter or foreign data gives {0, 0}, which
  // matches no expected width, so the test fails instead of reading past the end.
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    int v = 0;
    // PNG integers are big-endian. The cast stops bytes from 0x80 up being sign-extended where
    // char is signed: width 1000 is 00 00 03 E8, so v goes 0, 0, 3, then 3 * 256 + 232 = 1000.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// The members initialise in declaration order and each needs those before it: the server gives the
// port, the port the course, the course the uploaded book. gtest builds a new fixture for each
// test, so a test may delete the book or edit rows without disturbing the others.
class Reader : public ::testing::Test {
 protected:
  ServerProcess server;
  const int port = server.port();
  const std::string cid = create_course(port, {{"name", "书"}});
  const std::string pdf = uploaded(port, cid, "book.pdf", labelled_pdf());

  HttpReply get(const std::string& target) { return http_get(port, target); }
  // Reads the ids straight from the server's database, which gives the tests an order to compare
  // with that does not come from the API under test.
  std::vector<long long> chunk_ids(const std::string& rid) {
    std::vector<long long> ids;
    for (const Json& r : db_rows(server.data_dir(), "SELECT id FROM chunks WHERE resource_id='" + rid + "' ORDER BY id"))
      ids.push_back(r["id"].get<long long>());
    return ids;
  }
};

TEST_F(Reader, OutlineGivesLabelsAndChapterStarts) {
  const std::string plain = uploaded(port, cid, "plain.pdf", plain_pdf(2));
  const std::string notes = uploaded(port, cid, "notes.md", "# Notes\nsome text");
  // Inserted directly because the books uploaded in this test report has_original as true. This
  // row stands for a PDF whose file is not there.
  db_rows(server.data_dir(), "INSERT INTO resources (id, course_id, filename, rtype, chunk_count) VALUES "
                             "('old', '" + cid + "', 'old.pdf', 'pdf', 0)");

  const HttpReply r = get("/api/resources/" + pdf + "/outline");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  // Compared as raw text, so the order of the keys and the spacing are pinned along with the
  // values.
  EXPECT_EQ(r.body, R"({"id": ")" + pdf + R"(", "course_id": ")" + cid +
                        R"(", "filename": "book.pdf", "rtype": "pdf", "pages": 4, "has_original": true, )"
                        R"("labels": ["i", "ii", "1", "2"], "chapters": [{"title": "1 Alpha", "page": 1}, )"
                        R"({"title": "2 Beta", "page": 3}]})");

  // The Json members let a case expect null as well as a number or an array. A text book has null
  // pages but one chapter, its own filename, with no page to go to.
  struct Case {
    std::string rid;
    Json pages, has_original, labels, chapters;
  } cases[] = {
      {plain, 2, true, nullptr, Json::array()},  // no /PageLabels, no outline
      {notes, nullptr, true, nullptr, Json::array({{{"title", "notes.md"}, {"page", nullptr}}})},
      {"old", nullptr, false, nullptr, Json::array()},  // stored before originals were kept
  };
  for (const Case& c : cases) {
    const Json o = get("/api/resources/" + c.rid + "/outline").json();
    EXPECT_EQ(o["pages"], c.pages) << c.rid;
    EXPECT_EQ(o["has_original"], c.has_original) << c.rid;
    EXPECT_EQ(o["labels"], c.labels) << c.rid;
    EXPECT_EQ(o["chapters"], c.chapters) << c.rid;
  }
}

TEST_F(Reader, PageImagesAtClampedWidths) {
  // Widths are held to 200 through 2000, so 199 and -5 both give 200. A missing or non-numeric
  // width falls back to 1000, but the twenty-digit number, too big for 64 bits, still counts as a
  // large width and gives 2000.
  struct Case {
    std::string query;
    int width;
  } cases[] = {
      {"", 1000}, {"?width=640", 640}, {"?width=199", 200}, {"?width=2001", 2000}, {"?width=-5", 200},
      {"?width=abc", 1000}, {"?width=99999999999999999999", 2000}, {"?width=640", 640},  // the last one kept
  };
  for (const Case& c : cases) {
    const HttpReply r = get("/api/resources/" + pdf + "/pages/3.png" + c.query);
    ASSERT_EQ(r.status, 200) << c.query << ": " << r.body;
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    EXPECT_EQ(r.header("Cache-Control"), "private");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "http://127.0.0.1:" + std::to_string(port));
    const auto [w, h] = png_size(r.body);
    EXPECT_EQ(w, c.width) << c.query;
    // The height is a whole number of pixels, hence the tolerance of 1: at width 640 the exact
    // value is 640 * 842 / 595 = 905.68, and both 905 and 906 pass.
    EXPECT_NEAR(h, c.width * 842.0 / 595, 1) << c.query;  // A4's shape
  }
}

TEST_F(Reader, PageTextLabelAndWhereAnExcerptStands) {
  // The query encodes one space as %20 and the other as +, and both must decode to a space. The
  // excerpt "body text second" also has a space where the page has a line break, so the search has
  // to match across lines.
  const Json page = get("/api/resources/" + pdf + "/pages/3?find=" + "body%20text+second").json();
  std::vector<std::string> keys;
  // Collecting the keys by iteration checks their order as well as their names.
  for (auto it = page.begin(); it != page.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"page", "label", "width", "height", "text", "boxes"}));
  EXPECT_EQ(page["page"], 3);
  EXPECT_EQ(page["label"], "1");
  EXPECT_EQ(page["width"], 595);
  EXPECT_EQ(page["height"], 842);
  EXPECT_EQ(page["text"], "Alpha body text\nsecond line");
  ASSERT_EQ(page["boxes"].size(), 2u) << page;  // one box per line the excerpt spans
  const Json& first = page["boxes"][0];
  EXPECT_GT(first["x0"].get<double>(), 50);  // after "Alpha "
  EXPECT_LT(first["y0"].get<double>(), 62);  // around the first baseline, from the top
  EXPECT_GT(first["y1"].get<double>(), 55);
  // Vertical positions grow downwards, so the box on the second line has the larger y0.
  EXPECT_GT(page["boxes"][1]["y0"].get<double>(), first["y0"].get<double>());

  // With no excerpt, or one that isn't on the page, boxes is an empty array rather than null or an
  // error.
  for (const std::string query : {"", "?find=nowhere%20on%20it"})
    EXPECT_EQ(get("/api/resources/" + pdf + "/pages/3" + query).json()["boxes"], Json::array()) << query;
  EXPECT_EQ(get("/api/resources/" + uploaded(port, cid, "p.pdf", plain_pdf(1)) + "/pages/1").json()["label"],
            nullptr);
}

TEST_F(Reader, MissingPagesAndBooks) {
  const std::string notes = uploaded(port, cid, "notes.txt", "plain notes");
  const std::string other = create_course(port, {{"name", "另一门"}});
  const std::string orphan = uploaded(port, other, "orphan.pdf", plain_pdf(1));
  db_rows(server.data_dir(), "DELETE FROM courses WHERE id='" + other + "'");  // its rows outlive it until the sweep
  db_rows(server.data_dir(), "INSERT INTO resources (id, course_id, filename, rtype) VALUES "
                             "('old', '" + cid + "', 'old.pdf', 'pdf')");
  const std::string no_page = R"({"error": "页面不存在"})", no_book = R"({"error": "教材不存在"})";
  // The body tells which check answered. A page outside 1 to 4, or one that is no usable number,
  // is a missing page. An unknown id, a resource whose course row is gone and a PDF without its
  // original are a missing book, although "old" still gets an outline in the test above.
  struct Case {
    std::string rid, page, body;
  } cases[] = {
      {pdf, "0", no_page},      {pdf, "5", no_page},     {pdf, "-1", no_page},  {pdf, "x", no_page},
      {pdf, "99999999999", no_page}, {notes, "1", no_page},  // a text book has no pages
      {"nosuch", "1", no_book}, {orphan, "1", no_book},  {"old", "1", no_book},
  };
  for (const Case& c : cases) {
    // The image and the text of a page have separate addresses but must refuse in the same words.
    for (const std::string& suffix : {std::string(".png"), std::string()}) {
      const HttpReply r = get("/api/resources/" + c.rid + "/pages/" + c.page + suffix);
      EXPECT_EQ(r.status, 404) << c.rid << " " << c.page << suffix;
      EXPECT_EQ(r.body, c.body) << c.rid << " " << c.page << suffix;
    }
  }
  // orphan.c_str() gives both list elements the type const char*; a literal beside a std::string
  // would not let the loop deduce its list type.
  for (const std::string rid : {"nosuch", orphan.c_str()}) {
    for (const char* tail : {"/outline", "/text?chunk=1"}) {
      const HttpReply r = get("/api/resources/" + rid + tail);
      EXPECT_EQ(r.status, 404) << rid << tail;
      EXPECT_EQ(r.body, no_book) << rid << tail;
    }
  }

  // A deleted book's pages, kept drawn a moment ago, are gone with it.
  ASSERT_EQ(get("/api/resources/" + pdf + "/pages/1.png").status, 200);
  ASSERT_EQ(http_request(port, "DELETE", "/api/courses/" + cid + "/resources/" + pdf).status, 200);
  for (const std::string tail : {"/pages/1.png", "/pages/1", "/outline"})
    EXPECT_EQ(get("/api/resources/" + pdf + tail).body, no_book) << tail;
}

TEST_F(Reader, TextAroundAChunk) {
  // Nine short pages give one chunk each, so ids[i] is the chunk of page i + 1. The ASSERT on the
  // size guards the indexing further down.
  PdfLayout nine;
  for (int i = 1; i <= 9; ++i) nine.pages.push_back("Page " + std::to_string(i));
  const std::string rid = uploaded(port, cid, "nine.pdf", build_pdf(nine));
  const std::vector<long long> ids = chunk_ids(rid);
  ASSERT_EQ(ids.size(), 9u);
  auto window = [&](long long chunk) {
    const Json j = get("/api/resources/" + rid + "/text?chunk=" + std::to_string(chunk)).json();
    EXPECT_EQ(j["resource_id"], rid);
    std::vector<long long> got;
    for (const Json& c : j["chunks"]) got.push_back(c["id"].get<long long>());
    return got;
  };
  // The window is the chunk with up to three neighbours on each side: ids[4] gives ids[1] to
  // ids[7]. At either end it is cut rather than shifted, so ids[0] and ids[8] give four chunks,
  // not seven.
  EXPECT_EQ(window(ids[4]), std::vector<long long>(ids.begin() + 1, ids.begin() + 8));
  EXPECT_EQ(window(ids[0]), std::vector<long long>(ids.begin(), ids.begin() + 4));
  EXPECT_EQ(window(ids[8]), std::vector<long long>(ids.begin() + 5, ids.end()));
  // No chunk asked (or a blank one): the book from its beginning.
  for (const char* query : {"", "?chunk="}) {
    std::vector<long long> got;
    const HttpReply r = get("/api/resources/" + rid + "/text" + query);
    ASSERT_EQ(r.status, 200) << query << " " << r.body;
    const Json j = r.json();
    for (const Json& c : j["chunks"])
      got.push_back(c["id"].get<long long>());
    EXPECT_EQ(got, std::vector<long long>(ids.begin(), ids.begin() + 4)) << query;
  }
  EXPECT_EQ(get("/api/resources/" + rid + "/text?chunk=" + std::to_string(ids[0])).json()["chunks"][1],
            (Json{{"id", ids[1]}, {"page", 2}, {"chapter", ""}, {"text", "Page 2"}}));
  // Relies on the new note's single chunk taking the id right after ids[8], the last one stored.
  // Another upload placed between the two would break this expectation.
  const Json text_book = get("/api/resources/" + uploaded(port, cid, "n.md", "short note") + "/text?chunk=" +
                             std::to_string(ids[8] + 1)).json();
  EXPECT_EQ(text_book["chunks"], (Json::array({{{"id", ids[8] + 1}, {"page", nullptr}, {"chapter", "n.md"},
                                                {"text", "short note"}}})));

  // A value that is no integer is a bad request, 400. An integer that names no chunk of this book
  // is 404, even when the chunk exists in another book.
  struct Refused {
    std::string query, body;
    int status;
  } refused[] = {
      {"?chunk=1.5", R"({"error": "chunk 应为整数"})", 400},
      {"?chunk=" + std::to_string(chunk_ids(pdf)[0]), R"({"error": "片段不存在"})", 404},  // another book's
      {"?chunk=0", R"({"error": "片段不存在"})", 404},
  };
  for (const Refused& c : refused) {
    const HttpReply r = get("/api/resources/" + rid + "/text" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
  }
}

}  // namespace
}  // namespace tessaro::testing
