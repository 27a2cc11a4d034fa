#include "launcher/bundle_import.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/json_writer.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace fs = std::filesystem;

namespace tessaro::launcher {
namespace {

TEST(ImportBundle, ThroughTheServersImportEndpoint) {
  testing::ServerProcess server;
  fs::path dir = testing::make_temp_dir("bundle-import");
  Json created = testing::http_post_json(server.port(), "/api/courses", Json{{"name", "信号与系统"}, {"desc", ""}}).json();
  fs::path bundle = dir / "信号与系统.tutorbundle";
  std::ofstream(bundle, std::ios::binary)
      << testing::http_get(server.port(), "/api/courses/" + created["id"].get<std::string>() + "/export").body;
  std::ofstream(dir / "notes.txt") << "not a bundle";

  ImportOutcome ok = import_bundle(server.port(), testing::kTestToken, bundle);
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.name, "信号与系统");
  EXPECT_EQ(ok.chunks, 0);
  EXPECT_NE(ok.id, created["id"].get<std::string>());  // a new course
  EXPECT_EQ(import_notice(ok), R"({"imported":{"id":")" + ok.id +
                                   R"(","name":"\u4fe1\u53f7\u4e0e\u7cfb\u7edf","chunks":0}})");

  struct Case {
    const char* name;
    fs::path file;
    std::string error_start;
  };
  const Case failures[] = {
      {"not a bundle: the server's own message", dir / "notes.txt", "压缩包解析失败："},
      {"missing file", dir / "missing.tutorbundle", "无法读取文件 "},
      {"a directory", dir, "无法读取文件 "},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    ImportOutcome failed = import_bundle(server.port(), testing::kTestToken, c.file);
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.error.starts_with(c.error_start)) << failed.error;
    Json notice = parse_json(import_notice(failed));
    EXPECT_EQ(notice["import_failed"]["file"], c.file.string());
    EXPECT_EQ(notice["import_failed"]["error"], failed.error);
  }
  ImportOutcome unreachable = import_bundle(testing::free_port(), testing::kTestToken, bundle);
  EXPECT_FALSE(unreachable.ok);
  EXPECT_FALSE(unreachable.error.empty());
  EXPECT_EQ(server_notice("gave-up"), R"({"server":"gave-up"})");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaro::launcher
