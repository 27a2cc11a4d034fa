#include "server/cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace tessaro::app {
namespace {

TEST(ServerCli, ArgumentRules) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> port, pid;
    bool seed_only, reseed, no_token = false;
  } cases[] = {
      {{}, std::nullopt, std::nullopt, false, false},
      {{"--no-token", "--port", "1"}, "1", std::nullopt, false, false, true},
      {{"--no-token=1"}, std::nullopt, std::nullopt, false, false, false},
      {{"--port"}, std::nullopt, std::nullopt, false, false},
      {{"--port", "9001", "--port", "9002"}, "9001", std::nullopt, false, false},
      {{"--port=9001"}, std::nullopt, std::nullopt, false, false},
      {{"--host", "0.0.0.0", "--port", "9001"}, "9001", std::nullopt, false, false},
      {{"--port", "--parent-pid", "5"}, "--parent-pid", "5", false, false},  // each option looked up on its own
      {{"--parent-pid", "12", "--seed-only", "--reseed"}, std::nullopt, "12", true, true},
      {{"--reseed"}, std::nullopt, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    ServerArgs a = parse_args(c.args);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.parent_pid, c.pid);
    EXPECT_EQ(a.seed_only, c.seed_only);
    EXPECT_EQ(a.reseed, c.reseed);
    EXPECT_EQ(a.no_token, c.no_token);
  }
}

TEST(ServerCli, BannerText) {
  EXPECT_EQ(banner(8000, "/d"),
            "========================================================\n"
            "Veltora · 本地服务器已启动\n"
            "请打开浏览器访问：  http://127.0.0.1:8000\n"
            "数据目录（课程/教材库）：/d\n"
            "按 Ctrl+C 停止\n"
            "========================================================\n");
  const std::string own = banner(8000, "/d", BannerToken::made_here, "tok");
  EXPECT_NE(own.find("请打开浏览器访问：  http://127.0.0.1:8000/?token=tok\n"), std::string::npos) << own;
  const std::string off = banner(8000, "/d", BannerToken::off);
  EXPECT_NE(off.find("按 Ctrl+C 停止\n[warn] 访问令牌检查已关闭（--no-token）"), std::string::npos) << off;
  EXPECT_EQ(off.find("token="), std::string::npos);
}

// The token reaches no child through the environment it came in.
TEST(ServerCli, AccessTokenFromTheEnvironmentOrMadeHere) {
  ::setenv("TESSARO_TOKEN", "abcdefghijklmnop_-0123", 1);
  AccessToken given = take_access_token();
  EXPECT_EQ(given.token, "abcdefghijklmnop_-0123");
  EXPECT_FALSE(given.made_here);
  EXPECT_EQ(std::getenv("TESSARO_TOKEN"), nullptr);

  AccessToken own = take_access_token();
  EXPECT_TRUE(own.made_here);
  EXPECT_EQ(own.token.size(), 43u);

  for (const char* bad : {"short", "abcdefghijklmnop;x=1", "abcdefghijklmnop qrs"}) {
    ::setenv("TESSARO_TOKEN", bad, 1);
    EXPECT_THROW(take_access_token(), std::runtime_error) << bad;
  }
  ::unsetenv("TESSARO_TOKEN");
}

TEST(ServerCli, HeadTimeoutFromTheEnvironment) {
  ::unsetenv("TESSARO_HEAD_TIMEOUT_SECONDS");
  EXPECT_EQ(head_timeout_seconds(30), 30);
  const struct {
    const char* value;
    double seconds;  // 0: refused
  } cases[] = {
      {"", 30},     {"2", 2},     {"0.5", 0.5}, {"86400", 86400}, {"0", 0},    {"-1", 0},  {"86400.5", 0},
      {"2s", 0},    {" 2", 0},    {"+2", 0},    {"abc", 0},       {"nan", 0},  {"inf", 0}, {"1e400", 0},
  };
  for (const auto& c : cases) {
    ::setenv("TESSARO_HEAD_TIMEOUT_SECONDS", c.value, 1);
    if (c.seconds > 0)
      EXPECT_EQ(head_timeout_seconds(30), c.seconds) << c.value;
    else
      EXPECT_THROW(head_timeout_seconds(30), std::runtime_error) << c.value;
  }
  ::unsetenv("TESSARO_HEAD_TIMEOUT_SECONDS");
}

}  // namespace
}  // namespace tessaro::app
