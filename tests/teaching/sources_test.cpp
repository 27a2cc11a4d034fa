// The sources of tutor turns: the chunks each turn's context carried, recorded with the
// stored reply, and the endpoint that tells the page where each one stands.
#include <algorithm>
#include <cstdio>
#include <set>

#include "common/base64.h"
#include "tests/library/pdf_builder.h"
#include "tests/teaching/teaching_env.h"

namespace tessaro::teaching_test {
namespace {

// Page p's text: lines naming page and line, each with the query's word, so every chunk
// is a ranked hit and no two chunks begin alike.
std::string page_text(int p) {
  std::string text;
  for (int line = 0; line < 30; ++line) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "p%d line %02d entropy of closed systems grows over time, said the book.\n", p,
                  line);
    text += buf;
  }
  return text;
}

class Sources : public TeachingTest {
 protected:
  std::string add_book(const std::string& cid, const std::string& filename, const std::string& bytes) {
    const auto r = post("/api/courses/" + cid + "/resources", Json{{"filename", filename}, {"data", base64_encode(bytes)}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("resource_id", "");
  }
  // Five pages printed as 10 to 14, the chapter "3 Heat" starting on the first.
  std::string add_pdf(const std::string& cid) {
    testing::PdfLayout layout;
    for (int p = 1; p <= 5; ++p) layout.pages.push_back(page_text(p));
    layout.outline = {{"3 Heat", 0, {}}};
    layout.page_labels = "<< /Nums [0 << /S /D /St 10 >>] >>";
    return add_book(cid, "heat.pdf", testing::build_pdf(layout));
  }
  Json sources(const std::string& sid) {
    const auto r = get("/api/sessions/" + sid + "/sources");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  // The context block heads of the last request's system prompt ("[3 Heat] p.1", "[3 Heat] p.2",
  // ...), in order.
  std::vector<std::string> sent_heads() const {
    const std::string system = last_messages()[0]["content"].get<std::string>();
    std::vector<std::string> heads;
    for (std::size_t at = system.find("【"); at != std::string::npos; at = system.find("【", at + 1)) {
      const std::string head = system.substr(at + 3, system.find("】", at) - at - 3);
      if (head.starts_with("[") || head.starts_with("p.") || head.starts_with("《"))  // not the template's own
        heads.push_back(head);
    }
    return heads;
  }
};

// Eight hits of some 900 characters each: the budget of 6,000 carries seven, the last
// of them cut. The sources are those seven, in the prompt's order.
TEST_F(Sources, ATurnRecordsTheChunksItsContextCarried) {
  const std::string cid = create_course("热学");
  const std::string rid = add_pdf(cid);
  const std::string sid = session_of(turn(cid, Json{{"message", "entropy"}}));
  const std::string system = last_messages()[0]["content"].get<std::string>();

  const Json answer = sources(sid);
  EXPECT_EQ(answer["session_id"], sid);
  ASSERT_EQ(answer["messages"].size(), 1u) << answer;
  const Json& entry = answer["messages"][0];
  EXPECT_EQ(entry["index"], 1);  // after the learner's question
  EXPECT_EQ(entry["message_id"], rows("SELECT id FROM messages WHERE role='tutor'")[0]["id"]);
  EXPECT_EQ(entry["label_heads"], false);  // one book: PDF pages, as ever
  const Json& given = entry["sources"];
  const std::vector<std::string> heads = sent_heads();
  ASSERT_EQ(heads.size(), 7u) << system;
  ASSERT_EQ(given.size(), heads.size());
  std::size_t last = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const Json& s = given[i];
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"chunk_id", "resource_id", "filename", "chapter", "page", "label",
                                              "excerpt", "book"}));
    EXPECT_EQ(s["book"], "heat");
    const Json chunk = rows("SELECT resource_id, chapter, page, text FROM chunks WHERE id=?", {s["chunk_id"]})[0];
    EXPECT_EQ(s["resource_id"], rid);
    EXPECT_EQ(s["filename"], "heat.pdf");
    EXPECT_EQ(s["chapter"], chunk["chapter"]);
    EXPECT_EQ(s["page"], chunk["page"]);
    const int page = s["page"].get<int>();
    EXPECT_EQ(heads[i], "[3 Heat] p." + std::to_string(page));  // every page is inside the book's one chapter
    EXPECT_EQ(s["label"], std::to_string(page + 9));
    const std::string excerpt = s["excerpt"].get<std::string>();
    EXPECT_EQ(excerpt, chunk["text"].get<std::string>().substr(0, 300));  // ASCII: bytes are code points
    // In the prompt's order, each block's text beginning with the chunk's.
    const std::size_t at = system.find("】\n" + excerpt.substr(0, i + 1 == given.size() ? 100 : 300));
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_GT(at, last) << i;
    last = at;
  }
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM message_sources")[0]["n"], 7);
}

// In a course of several books each head names its book and the page as printed where
// the book prints one (the PDF page where it does not), and the system prompt asks for
// the book in citations, before the language directive.
TEST_F(Sources, HeadsOfACourseOfSeveralBooksNameTheBook) {
  const std::string cid = create_course("两本书");
  testing::PdfLayout labelled;  // printed as iv, v, 8
  for (const char* text : {"entropy one", "entropy two", "entropy three"}) labelled.pages.push_back(text);
  labelled.outline = {{"2 Simple manipulations", 0, {}}};
  labelled.page_labels = "<< /Nums [0 << /S /r /St 4 >> 2 << /S /D /St 8 >>] >>";
  add_book(cid, "R-intro.pdf", testing::build_pdf(labelled));
  testing::PdfLayout plain;
  for (const char* text : {"entropy four", "entropy five"}) plain.pages.push_back(text);
  add_book(cid, "plain.v2.pdf", testing::build_pdf(plain));
  add_book(cid, "notes.txt", "entropy notes of the course");
  const std::string cite = "\n\n引用教材时请写明书名和页码，如《书名》p.8。";
  for (const char* lang : {"zh", "en"}) {
    session_of(turn(cid, Json{{"message", "entropy"}, {"lang", lang}}));
    const std::string system = last_messages()[0]["content"].get<std::string>();
    const std::string directive = std::string(lang) == "en" ? system.substr(system.rfind("\n\nIMPORTANT")) : "";
    EXPECT_TRUE(system.ends_with(cite + directive)) << system;
    std::vector<std::string> heads = sent_heads();
    std::sort(heads.begin(), heads.end());
    // Pages after the outline's one item are inside its chapter.
    EXPECT_EQ(heads, (std::vector<std::string>{"《R-intro》 [2 Simple manipulations] p.8",
                                               "《R-intro》 [2 Simple manipulations] p.iv",
                                               "《R-intro》 [2 Simple manipulations] p.v", "《notes》 [notes.txt]",
                                               "《plain.v2》 p.1", "《plain.v2》 p.2"}))
        << system;
  }
  // Both replies are marked: their citations' pages are printed labels.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM message_label_heads")[0]["n"], 2);
  const std::string sid = rows("SELECT session_id FROM messages WHERE role='tutor' ORDER BY id DESC")[0]["session_id"];
  const Json entry = sources(sid)["messages"][0];
  EXPECT_EQ(entry["label_heads"], true);
  std::set<std::string> books;
  for (const Json& s : entry["sources"]) books.insert(s["book"].get<std::string>());
  EXPECT_EQ(books, (std::set<std::string>{"R-intro", "plain.v2", "notes"}));
// One book: the heads and the prompt as they always were.
  const std::string one = create_course("一本书");
  add_pdf(one);
  session_of(turn(one, Json{{"message", "entropy"}}));
  const std::string system = last_messages()[0]["content"].get<std::string>();
  EXPECT_EQ(system.find("引用教材时请写明书名"), std::string::npos);
  const std::vector<std::string> heads = sent_heads();
  ASSERT_FALSE(heads.empty()) << system;
  for (const std::string& head : heads) EXPECT_TRUE(head.starts_with("p.") || head.starts_with("[3 Heat] p.")) << head;
}

// Opening messages, cut streams and replies that are not stored: `index` is where the
// message stands in the session detail.
TEST_F(Sources, IndexIsThePlaceInTheSessionDetail) {
  const std::string cid = single_chapter_course();
  const std::string sid = session_of(turn(cid, Json{{"message", ""}}, {"开场"}));  // the tutor speaks first
  ASSERT_EQ(turn(cid, Json{{"session_id", sid}, {"message", "systems"}}, {"好的"}).status, 200);
  ASSERT_EQ(turn(cid, Json{{"session_id", sid}, {"message", "blank reply"}}, {" "}).status, 200);  // not stored
  llm.push(fake_llm::stream({"半", "句", "never"}, {.cut_after = 2}));
  ASSERT_EQ(post("/api/courses/" + cid + "/chat", Json{{"session_id", sid}, {"message", "cut"}}).status, 200);
  // A reply stored before sources were recorded.
  exec("INSERT INTO messages (session_id, role, content) VALUES (?, 'tutor', 'older')", {sid});

  const Json detail = get("/api/sessions/" + sid).json()["messages"];
  ASSERT_EQ(detail.size(), 7u) << detail;
  std::vector<int> indexes;
  const Json answer = sources(sid);
  for (const Json& m : answer["messages"]) {
    indexes.push_back(m["index"].get<int>());
    EXPECT_EQ(detail[m["index"].get<std::size_t>()]["role"], "tutor");
    ASSERT_EQ(m["sources"].size(), 1u);  // the course's one chunk
    EXPECT_EQ(m["sources"][0]["filename"], "1 Intro.txt");
    EXPECT_EQ(m["sources"][0]["chapter"], "1 Intro.txt");
    EXPECT_EQ(m["sources"][0]["page"], nullptr);
    EXPECT_EQ(m["sources"][0]["label"], nullptr);
  }
  EXPECT_EQ(indexes, (std::vector<int>{0, 2, 5}));
  EXPECT_EQ(detail[5]["content"], "半句");
}

TEST_F(Sources, DeletedBooksAndCoursesTakeTheirSources) {
  const std::string cid = create_course("两本书");
  const std::string pdf = add_pdf(cid);
  add_book(cid, "notes.txt", "entropy notes of the course");
  const std::string sid = session_of(turn(cid, Json{{"message", "entropy notes"}}));
  auto filenames = [&] {
    std::set<std::string> names;
    const Json answer = sources(sid);
    for (const Json& m : answer["messages"])
      for (const Json& s : m["sources"]) names.insert(s["filename"].get<std::string>());
    return names;
  };
  ASSERT_EQ(filenames(), (std::set<std::string>{"heat.pdf", "notes.txt"}));

  ASSERT_EQ(testing::http_request(server.port(), "DELETE", "/api/courses/" + cid + "/resources/" + pdf).status, 200);
  EXPECT_EQ(filenames(), (std::set<std::string>{"notes.txt"}));
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM message_sources")[0]["n"], 1);

  // A course without books gives the model the notice, and its replies no sources.
  const std::string empty = create_course("空");
  const std::string none = session_of(turn(empty, Json{{"message", "entropy"}}));
  EXPECT_EQ(sources(none)["messages"], Json::array());

  ASSERT_EQ(testing::http_request(server.port(), "DELETE", "/api/courses/" + cid).status, 200);
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM message_sources")[0]["n"], 0);
  const auto gone = get("/api/sessions/" + sid + "/sources");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, R"({"error": "会话不存在"})");
}

// Sources whose message or chunk went without them (an older server deleted those) are
// swept at the next start.
TEST_F(Sources, StartUpSweepsSourcesOfMessagesAndChunksThatAreGone) {
  const std::string cid = single_chapter_course();
  const std::string sid = session_of(turn(cid, Json{{"message", "systems"}}));
  exec("INSERT INTO message_sources (message_id, ord, chunk_id) VALUES (999999, 0, 1), "
       "((SELECT MAX(id) FROM messages), 1, 999999)");
  server.kill_now();
  testing::ServerOptions again;
  again.data_dir = server.data_dir();
  testing::ServerProcess restarted(again);
  EXPECT_NE(restarted.stdout_text().find("、对话出处 2"), std::string::npos) << restarted.stdout_text();
  EXPECT_EQ(rows("SELECT ord FROM message_sources"), (std::vector<Json>{{{"ord", 0}}}));
  EXPECT_EQ(testing::http_get(restarted.port(), "/api/sessions/" + sid + "/sources").json()["messages"].size(), 1u);
  restarted.kill_now();
}

}  // namespace
}  // namespace tessaro::teaching_test
