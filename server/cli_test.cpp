/*
 * Checks the argument rules case by case and the banner as literal text; neither test touches the
 * environment or the disk.
 */
#include "server/cli.h"

#include <gtest/gtest.h>

namespace tessaro::app {
namespace {

TEST(ServerCli, ArgumentRules) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> port, pid;
    bool seed_only, reseed;
  } cases[] = {
      {{}, std::nullopt, std::nullopt, false, false},
      {{"--port"}, std::nullopt, std::nullopt, false, false},
      {{"--port", "9001", "--port", "9002"}, "9001", std::nullopt, false, false},
      {{"--port=9001"}, std::nullopt, std::nullopt, false, false},
      {{"--host", "0.0.0.0", "--port", "9001"}, "9001", std::nullopt, false, false},
      {{"--port", "--parent-pid", "5"}, "--parent-pid", "5", false, false},  // each option looked up on its own
      {{"--parent-pid", "12", "--seed-only", "--reseed"}, std::nullopt, "12", true, true},
      {{"--reseed"}, std::nullopt, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    // Each case compares all four fields, so an option that leaks into another field is caught
    // too.
    ServerArgs a = parse_args(c.args);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.parent_pid, c.pid);
    EXPECT_EQ(a.seed_only, c.seed_only);
    EXPECT_EQ(a.reseed, c.reseed);
  }
}

TEST(ServerCli, BannerText) {
  // The expected text is spelled out in full, rules and final newline included, so any change of
  // wording must be made here as well.
  EXPECT_EQ(banner(8000, "/d"),
            "========================================================\n"
            "Veltora · 本地服务器已启动\n"
            "请打开浏览器访问：  http://127.0.0.1:8000\n"
            "数据目录（课程/教材库）：/d\n"
            "按 Ctrl+C 停止\n"
            "========================================================\n");
}

}  // namespace
}  // namespace tessaro::app
