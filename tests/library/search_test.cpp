// Searching a course's books: hits of the course's index with where they stand and a
// snippet with the query's terms marked.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/library/library_support.h"
#include "tests/library/pdf_builder.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

// Searches a small course over HTTP and checks ranking, place, snippet, marks and refusals. Before
// each test the fixture starts a server, reads its port and creates a course, in the order the
// members are declared, and SetUp then uploads a two-page PDF, a Chinese note and a long text
// file. The word "entropy" stands in both pages of the PDF and nowhere else, which is what the
// expected hit counts rest on. Queries go into the URL untouched, so tests pass them
// percent-encoded and with their leading question mark.
class Search : public ::testing::Test {
 protected:
  ServerProcess server;
  const int port = server.port();
  const std::string cid = create_course(port, {{"name", "检索"}});
  std::string pdf, notes, far;

  void SetUp() override {
    PdfLayout layout;
    layout.pages = {"Entropy always grows in a closed system.", "Energy is conserved; entropy is not."};
    layout.outline = {{"1 Heat", 0, {}}};
    // Lower-case roman numerals from the first page on, so page 2 carries the label "ii", distinct
    // from its number.
    layout.page_labels = "<< /Nums [0 << /S /r >>] >>";
    pdf = add("heat.pdf", build_pdf(layout));
    notes = add("notes.md", "熵增原理说明孤立系统的熵不会减少。我们用BM25检索教材。");
    // 6 + 40 * 7 = 286 characters stand before "omega", well past the end of a snippet that starts
    // at "alpha".
    far = add("far.txt", "alpha " + repeat("filler ", 40) + "omega");
  }
  std::string add(const std::string& name, const std::string& bytes) {
    const HttpReply r = upload(port, cid, name, bytes);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("resource_id", "");
  }
  HttpReply search(const std::string& query) { return http_get(port, "/api/courses/" + cid + "/search" + query); }
};

TEST_F(Search, HitsWithPlaceSnippetAndMarks) {
  const Json answer = search("?q=entropy").json();
  EXPECT_EQ(answer["query"], "entropy");
  ASSERT_EQ(answer["hits"].size(), 2u) << answer;
  Json first = answer["hits"][0];
  const double score = first["score"].get<double>();
  // Rounding again must change nothing: scores are given to three decimals.
  EXPECT_EQ(score, std::round(score * 1000) / 1000);
  EXPECT_GT(score, answer["hits"][1]["score"].get<double>());  // the shorter page ranks first
  // The chunk id and the exact score are not fixed by this test, so they are removed before the
  // rest is compared as text.
  first.erase("chunk_id");
  first.erase("score");
  // "Energy is conserved; " is 21 characters long, so the 7-letter "entropy" is marked as [21, 7].
  EXPECT_EQ(write_json(first), R"({"resource_id": ")" + pdf + R"(", "filename": "heat.pdf", "chapter": "1 Heat", )"
                                   R"("page": 2, "label": "ii", "snippet": "Energy is conserved; entropy is not.", )"
                                   R"("marks": [[21, 7]]})");
  EXPECT_EQ(answer["hits"][1]["chapter"], "1 Heat");
  EXPECT_EQ(answer["hits"][1]["label"], "i");

  // Marks are offset and length in characters, not bytes. In the note "BM25" starts at 20 and is
  // followed directly by the two characters of the second term, giving one mark of 4 + 2. The
  // first query's pair is marked at 0, while its first character, which appears again alone at 11,
  // is left unmarked there.
  const struct Case {
    const char* name;
    std::string query;
    std::string filename;
    Json marks;
  } cases[] = {
      {"Chinese: the pair, not its characters apart", "%E7%86%B5%E5%A2%9E", "notes.md", Json::parse("[[0, 2]]")},
      {"mixed, touching terms as one mark", "BM25+%E6%A3%80%E7%B4%A2", "notes.md", Json::parse("[[20, 6]]")},
      {"a term beyond the snippet is not marked", "alpha%20omega", "far.txt", Json::parse("[[0, 5]]")},
      {"folded as the tokenizer folds", "ALPHA", "far.txt", Json::parse("[[0, 5]]")},
  };
  for (const Case& c : cases) {
    const Json hits = search("?q=" + c.query).json()["hits"];
    ASSERT_FALSE(hits.empty()) << c.name;
    EXPECT_EQ(hits[0]["filename"], c.filename) << c.name;
    EXPECT_EQ(hits[0]["marks"], c.marks) << c.name;
    EXPECT_EQ(hits[0]["page"], nullptr) << c.name;
    EXPECT_EQ(hits[0]["label"], nullptr) << c.name;
  }
  const std::string snippet = search("?q=alpha").json()["hits"][0]["snippet"];
  // 6 characters of "alpha " and 154 of filler make 160, then the ellipsis.
  EXPECT_EQ(snippet, "alpha " + repeat("filler ", 40).substr(0, 154) + "…");
  EXPECT_EQ(search("?q=%21%21%21").json()["hits"], Json::array());  // no token: nothing found
}

TEST_F(Search, TopKAndRefusals) {
  // Two chunks match. Zero and negative values are raised to 1, text that is no number falls back
  // to a default that lets both through, and 1000 can give no more than the two there are.
  const struct Case {
    const char* query;
    std::size_t hits;
  } sizes[] = {{"&top_k=1", 1}, {"&top_k=0", 1}, {"&top_k=-3", 1}, {"&top_k=abc", 2}, {"&top_k=1000", 2}, {"", 2}};
  for (const Case& c : sizes)
    EXPECT_EQ(search(std::string("?q=entropy") + c.query).json()["hits"].size(), c.hits) << c.query;

  // Covers a missing `q`, an empty one, and blanks alone, including the full-width space U+3000.
  for (const char* blank : {"", "?q=", "?q=%20%20", "?q=%E3%80%80", "?top_k=3"}) {
    const HttpReply r = search(blank);
    EXPECT_EQ(r.status, 400) << blank;
    EXPECT_EQ(r.body, R"({"error": "搜索内容不能为空"})") << blank;
  }
  const HttpReply missing = http_get(port, "/api/courses/nosuch/search?q=entropy");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error": "课程不存在"})");

  // A deleted book's chunks are found no more.
  ASSERT_EQ(http_request(port, "DELETE", "/api/courses/" + cid + "/resources/" + pdf).status, 200);
  // Both matches were pages of the deleted PDF, so no hit may remain.
  EXPECT_EQ(search("?q=entropy").json()["hits"], Json::array());
}

}  // namespace
}  // namespace tessaro::testing
