#include "launcher/cli.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessaro::launcher {
namespace {

TEST(LauncherArgs, FlagsAndPort) {
  struct Case {
    std::vector<std::string> args;
    bool server_only, multi;
    std::optional<int> port;
  };
  const Case cases[] = {
      {{}, false, false, std::nullopt},
      {{"--server-only"}, true, false, std::nullopt},
      {{"x", "--multi", "--server-only"}, true, true, std::nullopt},
      {{"--port", "9001"}, false, false, 9001},
      {{"--port", "9001", "--port", "9002"}, false, false, 9001},  // the first counts
      {{"--port"}, false, false, std::nullopt},                   // last argument: ignored
      {{"--port=9001"}, false, false, std::nullopt},              // not the option
      {{"--port", "0"}, false, false, 0},                         // no range test
      {{"--port", " 70000 "}, false, false, 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    LauncherOptions options = parse_args(c.args);
    EXPECT_EQ(options.server_only, c.server_only);
    EXPECT_EQ(options.multi, c.multi);
    EXPECT_EQ(options.port, c.port);
  }
}

TEST(LauncherArgs, PortValueThatIsNotANumberFails) {
  // The argument after "--port" is its value whatever it looks like.
  for (const char* value : {"abc", "--multi", "", "12.5", "0x10", "99999999999"}) {
    SCOPED_TRACE(value);
    EXPECT_THROW(parse_args({"--port", value}), std::invalid_argument);
  }
}

}  // namespace
}  // namespace tessaro::launcher
