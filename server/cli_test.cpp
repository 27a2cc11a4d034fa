/*
 * Tests the start-up helpers through their results and, for the token and the timeout, through the
 * process environment. The argument and timeout rules are tables of cases run in a loop, the
 * banner is compared as text. The environment tests set and clear the real variables, which all
 * tests in the process share, so each of them ends by unsetting its own.
 */
#include "server/cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace tessaro::app {
namespace {

TEST(ServerCli, ArgumentRules) {
  // `want` names only the fields that differ from a default ServerArgs; those left out must keep
  // their defaults.
  const struct {
    std::vector<std::string> args;
    ServerArgs want;
  } cases[] = {
      {{}, {}},
      {{"--no-token", "--port", "1"}, {.port = "1", .no_token = true}},
      {{"--port"}, {}},
      {{"--port", "9001", "--port", "9002"}, {.port = "9001"}},
      {{"--host", "0.0.0.0", "--port", "9001"}, {.port = "9001"}},
      {{"--port", "--parent-pid", "5"}, {.port = "--parent-pid", .parent_pid = "5"}},  // each option looked up on its own
      {{"--parent-pid", "12", "--seed-only", "--reseed"}, {.parent_pid = "12", .seed_only = true, .reseed = true}},
      {{"--reseed"}, {.reseed = true}},
      {{"--port-file", "/a", "--port-file", "/b"}, {.port_file = "/a"}},
      {{"--help", "--version"}, {.help = true, .version = true}},
      // Arguments that do not begin with "--" are ignored; the value of an option may.
      {{"9001", "-h", "-", "--port", "--x"}, {.port = "--x"}},
      {{"--host", "--anything"}, {}},
      {{"--port-file", "--bogus"}, {.port_file = "--bogus"}},
      // Anything else that begins with "--" is no option: the first one is named.
      {{"--port=9001"}, {.unknown = "--port=9001"}},
      {{"--no-token=1", "--bogus"}, {.unknown = "--no-token=1"}},
      {{"--help", "--"}, {.help = true, .unknown = "--"}},
      {{"--seed-only", "--Port", "9001"}, {.seed_only = true, .unknown = "--Port"}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    // Adds the joined arguments to each failure message in this round, as the cases have no names.
    SCOPED_TRACE(shown);
    const ServerArgs a = parse_args(c.args);
    // The optional fields are compared one by one so that a failure shows the value; the
    // comparison of the whole below could only say that something differs.
    EXPECT_EQ(a.port, c.want.port);
    EXPECT_EQ(a.parent_pid, c.want.parent_pid);
    EXPECT_EQ(a.port_file, c.want.port_file);
    EXPECT_EQ(a.unknown, c.want.unknown);
    EXPECT_TRUE(a == c.want);  // the flags too
  }
}

TEST(ServerCli, BannerText) {
  // Called without kind and token, this also fixes the defaults: the plain address and no warning.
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
  // 22 characters, within the 16 to 256 allowed, including both permitted signs, "_" and "-".
  AccessToken given = take_access_token();
  EXPECT_EQ(given.token, "abcdefghijklmnop_-0123");
  EXPECT_FALSE(given.made_here);
  EXPECT_EQ(std::getenv("TESSARO_TOKEN"), nullptr);

  // Relies on the call above having removed the variable; with it still set, the same token would
  // come back and made_here would be false.
  AccessToken own = take_access_token();
  EXPECT_TRUE(own.made_here);
  EXPECT_EQ(own.token.size(), 43u);

  // The first is too short. The other two have 20 characters, so only the ";" and "=" or the blank
  // can be the reason for refusal.
  for (const char* bad : {"short", "abcdefghijklmnop;x=1", "abcdefghijklmnop qrs"}) {
    ::setenv("TESSARO_TOKEN", bad, 1);
    EXPECT_THROW(take_access_token(), std::runtime_error) << bad;
  }
  ::unsetenv("TESSARO_TOKEN");
}

TEST(ServerCli, HeadTimeoutFromTheEnvironment) {
  ::unsetenv("TESSARO_HEAD_TIMEOUT_SECONDS");
  EXPECT_EQ(head_timeout_seconds(30), 30);
  // The upper bound itself is accepted and 86400.5 is not. "nan" and "inf" parse as numbers and
  // fail the range check, while "1e400" is already too large for a double.
  const struct {
    const char* value;
    double seconds;  // 0: refused
  } cases[] = {
      {"", 30},     {"2", 2},     {"0.5", 0.5}, {"86400", 86400}, {"0", 0},    {"-1", 0},  {"86400.5", 0},
      {"2s", 0},    {" 2", 0},    {"+2", 0},    {"abc", 0},       {"nan", 0},  {"inf", 0}, {"1e400", 0},
  };
  for (const auto& c : cases) {
    ::setenv("TESSARO_HEAD_TIMEOUT_SECONDS", c.value, 1);
    // 0 can mark a refusal because head_timeout_seconds accepts only values above 0. The empty
    // string expects 30, the fallback passed in.
    if (c.seconds > 0)
      EXPECT_EQ(head_timeout_seconds(30), c.seconds) << c.value;
    else
      EXPECT_THROW(head_timeout_seconds(30), std::runtime_error) << c.value;
  }
  ::unsetenv("TESSARO_HEAD_TIMEOUT_SECONDS");
}

}  // namespace
}  // namespace tessaro::app
