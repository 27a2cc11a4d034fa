// Bundles that carry the books' originals: asked for with ?with_books=1, taken by an
// import under the new resource ids, and otherwise the bundle stays as it always was.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/library/library_support.h"
#include "tests/library/pdf_builder.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entry_names(const Exported& e) {
  std::vector<std::string> names;
  for (const ZipItem& item : e.entries) names.push_back(item.name);
  return names;
}

Json without_export_time(Json meta) {
  meta.erase("exported_at");
  return meta;
}

TEST(BundleBooks, OriginalsTravelToAnotherInstallationUnderNewIds) {
  ServerProcess from;
  const int port = from.port();
  const std::string cid = create_course(port, {{"name", "带原文件"}});
  PdfLayout layout;
  layout.pages = {"Alpha page", "Beta page"};
  const std::string pdf = build_pdf(layout);
  const std::string pdf_id = upload(port, cid, "book.pdf", pdf).json()["resource_id"];
  const std::string md_id = upload(port, cid, "notes.md", "# notes").json()["resource_id"];
  const std::string lost_id = upload(port, cid, "lost.txt", "lost text").json()["resource_id"];
  fs::remove(from.data_dir() / "books" / (lost_id + ".txt"));  // an original gone from the disk

  const Exported plain = export_course(port, cid);
  EXPECT_EQ(entry_names(plain), (std::vector<std::string>{"meta.json", "chunks.jsonl"}));
  for (const char* query : {"?with_books=0", "?with_books=", "?with_books=yes"})
    EXPECT_EQ(entry_names(export_course(port, cid, query)).size(), 2u) << query;
  const Exported full = export_course(port, cid, "?with_books=1");
  EXPECT_EQ(entry_names(full), (std::vector<std::string>{"meta.json", "chunks.jsonl", "books/" + pdf_id + ".pdf",
                                                         "books/" + md_id + ".md"}));
  EXPECT_EQ(full.entries[2].data, pdf);
  EXPECT_EQ(without_export_time(full.meta), without_export_time(plain.meta));  // the two usual entries as ever
  EXPECT_EQ(full.entries[1].data, plain.entries[1].data);

  ServerProcess to;
  HttpReply imported = import_bundle(to.port(), full.reply.body);
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(imported.json()["chunks"], plain.chunks.size());
  const Json list = book_list(to.port(), imported.json()["id"]);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_NE(list[0]["id"], pdf_id);
  EXPECT_EQ(list[0]["pages"], 2);
  EXPECT_EQ(list[0]["has_original"], true);
  EXPECT_EQ(list[1]["has_original"], true);
  EXPECT_EQ(list[2]["has_original"], false);
  EXPECT_EQ(file_bytes(to.data_dir() / "books" / (list[0]["id"].get<std::string>() + ".pdf")), pdf);
  EXPECT_EQ(file_bytes(to.data_dir() / "books" / (list[1]["id"].get<std::string>() + ".md")), "# notes");
  // The new originals are bundled again like any other.
  EXPECT_EQ(export_course(to.port(), imported.json()["id"], "?with_books=1").entries.size(), 4u);

  // Without originals an import works as before: the books are read from their chunks.
  HttpReply bare = import_bundle(to.port(), plain.reply.body);
  ASSERT_EQ(bare.status, 200) << bare.body;
  for (const Json& book : book_list(to.port(), bare.json()["id"])) EXPECT_EQ(book["has_original"], false);
  EXPECT_EQ(book_files(to.data_dir()).size(), 2u);
}

TEST(BundleBooks, ExportLeavesOutAnOriginalThatNoLongerMatchesItsChecksum) {
  ServerProcess server;
  const std::string cid = create_course(server.port(), {{"name", "坏文件"}});
  const std::string rid = upload(server.port(), cid, "a.txt", "original").json()["resource_id"];
  std::ofstream(server.data_dir() / "books" / (rid + ".txt"), std::ios::binary) << "damaged!";  // same size
  EXPECT_EQ(export_course(server.port(), cid, "?with_books=1").entries.size(), 2u);
}

// A hand-made bundle: only an entry named books/<exported id>.<extension of its type>
// for a resource with a text id is an original, and one that is not what its type says
// is left out; the import itself goes through.
TEST(BundleBooks, ImportTakesOnlyOriginalsOfTheExactFormAndReadableType) {
  ServerProcess server;
  const Json meta = {
      {"course", {{"name", "手工"}}},
      {"resources",
       Json::array({Json{{"id", "a"}, {"filename", "a.txt"}, {"rtype", "txt"}},
                    Json{{"id", "b"}, {"filename", "b.pdf"}, {"rtype", "pdf"}},
                    Json{{"id", 7}, {"filename", "n.txt"}, {"rtype", "txt"}},
                    Json{{"id", "c"}, {"filename", "c.exe"}, {"rtype", "exe"}},
                    Json{{"id", "d"}, {"filename", "d.md"}, {"rtype", "md"}}})}};
  const std::string archive = make_zip({
      {"meta.json", write_json(meta)},
      {"chunks.jsonl", R"({"resource_id": "a", "text": "t"})"},
      {"books/a.txt", "the original of a"},
      {"books/b.pdf", "not a PDF at all"},
      {"books/7.txt", "a number for an id"},
      {"books/c.exe", "not a kept type"},
      {"books/D.md", "another name"},
      {"books/../d.md", "a path"},
      {"extra.bin", "unknown entries are ignored"},
  });
  HttpReply r = import_bundle(server.port(), archive);
  ASSERT_EQ(r.status, 200) << r.body;
  const Json list = book_list(server.port(), r.json()["id"]);
  ASSERT_EQ(list.size(), 5u);
  std::vector<bool> kept;
  for (const Json& book : list) kept.push_back(book["has_original"]);
  EXPECT_EQ(kept, (std::vector<bool>{true, false, false, false, false}));
  EXPECT_EQ(book_files(server.data_dir()), (std::vector<std::string>{list[0]["id"].get<std::string>() + ".txt"}));
  EXPECT_EQ(file_bytes(server.data_dir() / "books" / book_files(server.data_dir())[0]), "the original of a");
}

// An original belongs to one resource: a bundle that names one for two would cost a
// copy per name. Without the original in it, the same resources import as ever.
TEST(BundleBooks, AnOriginalNamedByTwoResourcesRefusesTheBundle) {
  ServerProcess server;
  const Json twice = Json{{"id", "a"}, {"filename", "a.txt"}, {"rtype", "txt"}};
  const Json meta = {{"course", {{"name", "重复"}}},
                     {"resources", Json::array({twice, Json{{"id", "b"}, {"rtype", "txt"}}, twice})}};
  const std::string lines = R"({"resource_id": "a", "text": "t"})";
  HttpReply r = import_bundle(server.port(), make_zip({{"meta.json", write_json(meta)},
                                                       {"chunks.jsonl", lines},
                                                       {"books/a.txt", "one original"},
                                                       {"books/b.txt", "another"}}));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.header("X-Tessaro-Error"), "bundle_book_shared");
  EXPECT_EQ(r.json().value("error", ""), "压缩包中的原文件 books/a.txt 被多个资源引用，无法导入");
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM courses"), 0);
  EXPECT_EQ(book_files(server.data_dir()), std::vector<std::string>{});

  HttpReply bare = import_bundle(server.port(), make_bundle(meta, lines));
  ASSERT_EQ(bare.status, 200) << bare.body;
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM resources"), 3);
}

// An original is held to the size of the largest upload, like the other entries to
// theirs; over it the bundle is refused and nothing is kept, the originals read before
// it included.
TEST(BundleBooks, AnOriginalOverTheUploadLimitRefusesTheBundle) {
  ServerProcess server;
  const Json meta = {{"course", {{"name", "大"}}},
                     {"resources", Json::array({Json{{"id", "a"}, {"rtype", "txt"}}, Json{{"id", "b"}, {"rtype", "txt"}}})}};
  const std::string archive = make_zip({{"meta.json", write_json(meta)},
                                        {"chunks.jsonl", ""},
                                        {"books/a.txt", "small"},
                                        {"books/b.txt", std::string(62914561, 'x')}});
  HttpReply r = import_bundle(server.port(), archive);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json().value("error", ""), "压缩包解析失败：books/b.txt 超过 60 MiB");
  EXPECT_EQ(db_count(server.data_dir(), "SELECT COUNT(*) FROM courses"), 0);
  EXPECT_EQ(book_files(server.data_dir()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessaro::testing
