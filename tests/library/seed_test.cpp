// The default course of a fresh installation, seeded from a PDF beside the program.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/library/library_support.h"
#include "tests/library/pdf_builder.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

// The tests write their textbooks under exactly this name, and the seeded resource is expected to
// keep it as its filename.
const char* const kSeedFile = "systems-engineering-a-21st-century-systems-methodology.pdf";
const char* const kMissing = "[seed] 未找到种子 PDF，跳过默认课程建立。";

// An installation laid out in a temp dir: TOP/app/tessaro-server, so ROOT is TOP/app and
// the seed file may lie in TOP (the parent) or in ROOT.
class Seeding : public ::testing::Test {
 protected:
  fs::path top = make_temp_dir("tessaro-seed");
  fs::path root = top / "app";
  fs::path data = make_temp_dir("tessaro-seed-data");

  // The server is copied and run from the temp dir because it looks for the textbook relative to
  // its own place; run from the build tree, it would not see the files written here.
  void SetUp() override {
    fs::create_directories(root);
    fs::copy_file(server_binary(), root / "tessaro-server");
  }
  // The server objects are locals of the test bodies, so they are destroyed before these
  // directories are removed.
  void TearDown() override {
    fs::remove_all(top);
    fs::remove_all(data);
  }

  // Each page is short enough to be one chunk, so the reported chunk count equals the number of
  // pages and shows which copy was read.
  static std::string textbook(int pages) {
    PdfLayout layout;
    for (int i = 0; i < pages; ++i) layout.pages.push_back("Systems thinking page " + std::to_string(i + 1));
    layout.outline = {{"1 Systems", 0, {}}};
    return build_pdf(layout);
  }
  static void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

  // Every run of a test gets the same data directory, so a later start finds the courses an
  // earlier one left.
  ServerOptions options(std::vector<std::string> args = {}) {
    ServerOptions o;
    o.binary = root / "tessaro-server";
    o.data_dir = data;
    o.extra_args = std::move(args);
    return o;
  }
  // A --seed-only run: its exit status and its standard output.
  std::pair<int, std::string> seed_only(std::vector<std::string> args) {
    ServerOptions o = options(std::move(args));
    // A --seed-only run exits by itself without announcing a server, so there is no readiness to
    // wait for; its exit is awaited instead.
    o.wait_ready = false;
    ServerProcess p(o);
    int status = p.wait_exit(60);
    return {status, p.stdout_text()};
  }
  long long courses() { return db_count(data, "SELECT COUNT(*) FROM courses"); }
};

TEST_F(Seeding, FirstStartSeedsOnceFromTheParentDirectory) {
  write(top / kSeedFile, textbook(3));
  // The two copies differ in length on purpose: 3 chunks mean the parent's file was used, 1 would
  // mean this one.
  write(root / kSeedFile, textbook(1));  // the parent's copy wins
  {
    ServerProcess first(options());
    std::string out = first.stdout_text();
    const std::string start = "[seed] 正在从 " + (top / kSeedFile).string() + " 建立默认课程…\n";
    const std::string done = "[seed] 默认课程建立完成，资源块数：3\n";
    ASSERT_NE(out.find(start), std::string::npos) << out;
    EXPECT_LT(out.find(start), out.find(done)) << out;

    Json list = http_get(first.port(), "/api/courses").json()["courses"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "系统工程导论（Hitchins）");
    EXPECT_EQ(list[0]["desc"], "基于《Systems Engineering: A 21st Century Systems Methodology》的 AI 家教课程");
    EXPECT_EQ(list[0]["chunks"], 3);
    // Read from the database to see the stored defaults: the key is NULL, while the provider,
    // address and model are empty strings.
    Json row = db_rows(data, "SELECT * FROM courses")[0];
    EXPECT_TRUE(row["api_key"].is_null());
    EXPECT_EQ(row["teaching_mode"], "socratic");
    EXPECT_EQ(row["temperature"], 0.7);
    for (const char* col : {"provider", "base_url", "model"}) EXPECT_EQ(row[col], "") << col;
    EXPECT_EQ(db_rows(data, "SELECT filename FROM resources")[0]["filename"], kSeedFile);
    EXPECT_EQ(course_detail(first.port(), list[0]["id"])["chapters"], Json{"1 Systems"});
  }
  // The inner block has destroyed the first server by now, so this start works on the data
  // directory it left, finds a course and seeds nothing.
  ServerProcess second(options());
  EXPECT_EQ(second.stdout_text().find("[seed]"), std::string::npos) << second.stdout_text();
  EXPECT_EQ(courses(), 1);
}

TEST_F(Seeding, WithoutTheFileEveryStartSaysSoAndSeedsNothing) {
  // The second pass reuses the data directory. The first left no course in it, so the message has
  // to appear again.
  for (int i = 0; i < 2; ++i) {
    ServerProcess s(options());
    EXPECT_NE(s.stdout_text().find(std::string(kMissing) + "\n"), std::string::npos) << s.stdout_text();
  }
  EXPECT_EQ(courses(), 0);
}

TEST_F(Seeding, SeedOnlyAndReseed) {
  write(root / kSeedFile, textbook(2));
  auto [status, out] = seed_only({"--seed-only"});
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("[seed] 默认课程建立完成，资源块数：2\n种子完成。\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("本地服务器已启动"), std::string::npos);
  EXPECT_EQ(courses(), 1);

  // A course exists now, so no seeding line is printed, yet the run still reports completion and
  // exits with 0.
  std::tie(status, out) = seed_only({"--seed-only"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.find("[seed]"), std::string::npos) << out;
  EXPECT_NE(out.find("种子完成。"), std::string::npos) << out;
  EXPECT_EQ(courses(), 1);

  // Reseeding adds a course beside the old one instead of replacing it: two rows, but only one
  // distinct name.
  std::tie(status, out) = seed_only({"--reseed", "--seed-only"});
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("[seed] 正在从"), std::string::npos) << out;
  EXPECT_EQ(courses(), 2);
  EXPECT_EQ(db_count(data, "SELECT COUNT(DISTINCT name) FROM courses"), 1);

  {
    ServerProcess plain(options({"--reseed"}));  // without --seed-only it changes nothing
    EXPECT_EQ(plain.stdout_text().find("[seed]"), std::string::npos);
  }
  EXPECT_EQ(courses(), 2);
}

TEST_F(Seeding, DeletingEveryCourseBringsTheDefaultCourseBack) {
  write(top / kSeedFile, textbook(1));
  std::string id;
  {
    ServerProcess s(options());
    id = http_get(s.port(), "/api/courses").json()["courses"][0]["id"];
    ASSERT_EQ(http_request(s.port(), "DELETE", "/api/courses/" + id).status, 200);
  }
  // Seeding depends on there being no courses, not on a first start, so emptying the list brings
  // the course back at the next start. The differing id shows it is a new course.
  ServerProcess again(options());
  Json list = http_get(again.port(), "/api/courses").json()["courses"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0]["id"], id);
}

TEST_F(Seeding, AnUnreadableTextbookStillLeavesTheCourse) {
  PdfLayout blank;
  blank.pages = {"", ""};
  // The two failures leave different traces. Blank pages can be read but give no chunks, so a
  // resource row remains; garbage cannot be opened, so there is none. The course exists in both
  // cases.
  struct Case {
    std::string bytes, line;
    long long resources;  // with no chunks the resource row stays, unlike an upload
  } cases[] = {
      {build_pdf(blank), "[seed] 默认课程建立完成，资源块数：0\n", 1},
      {"garbage, not a PDF", "[seed] 提取失败：无法打开 PDF 文件：", 0},
  };
  for (const Case& c : cases) {
    write(root / kSeedFile, c.bytes);
    // Each case needs an empty data directory, because the course left by the first one would keep
    // the second from seeding at all.
    fs::remove_all(data);
    fs::create_directories(data);
    ServerProcess s(options());
    EXPECT_NE(s.stdout_text().find(c.line), std::string::npos) << s.stdout_text();
    EXPECT_EQ(courses(), 1);
    EXPECT_EQ(db_count(data, "SELECT COUNT(*) FROM resources"), c.resources);
    EXPECT_EQ(db_count(data, "SELECT COUNT(*) FROM chunks"), 0);
  }
}

}  // namespace
}  // namespace tessaro::testing
