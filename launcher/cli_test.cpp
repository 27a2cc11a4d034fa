/*
 * Checks parse_args with tables of argument lists. The first test compares every field of the
 * result with the expected row, so a flag that sets something extra is noticed as well. The second
 * feeds unusable port values and expects an exception each time.
 */
#include "launcher/cli.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessaro::launcher {
namespace {

TEST(LauncherArgs, FlagsPortAndBundle) {
  struct Case {
    std::vector<std::string> args;
    bool server_only, multi;
    std::optional<int> port;
    std::optional<std::string> bundle;
    // Last and with defaults, so the rows that do not concern them can leave them out.
    bool help = false, version = false;
  };
  const Case cases[] = {
      {{}, false, false, std::nullopt, std::nullopt},
      {{"--server-only"}, true, false, std::nullopt, std::nullopt},
      {{"x.tutorbundle", "--multi", "--server-only"}, true, true, std::nullopt, "x.tutorbundle"},
      {{"--port", "9001"}, false, false, 9001, std::nullopt},
      {{"--port", "9001", "--port", "9002"}, false, false, 9001, std::nullopt},  // the first counts
      {{"--port"}, false, false, std::nullopt, std::nullopt},                   // last argument: ignored
      {{"--port=9001"}, false, false, std::nullopt, std::nullopt},              // not the option
      {{"--port", "0"}, false, false, 0, std::nullopt},                         // no range test
      {{"--port", " 70000 "}, false, false, 70000, std::nullopt},
      // The port's value is never the bundle; the first other plain argument is.
      {{"--port", "9001", "a.tutorbundle", "b.tutorbundle"}, false, false, 9001, "a.tutorbundle"},
      {{"--unknown", "", "-x", "/tmp/课程.tutorbundle"}, false, false, std::nullopt, "/tmp/课程.tutorbundle"},
      {{"--help"}, false, false, std::nullopt, std::nullopt, true, false},
      {{"--version", "--multi"}, false, true, std::nullopt, std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    // Puts the argument list into the failure message, since the rows have no names.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    LauncherOptions options = parse_args(c.args);
    EXPECT_EQ(options.server_only, c.server_only);
    EXPECT_EQ(options.multi, c.multi);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.bundle, c.bundle);
    EXPECT_EQ(options.help, c.help);
    EXPECT_EQ(options.version, c.version);
  }
}

// Covers different ways to miss: text, a fraction, a hexadecimal form and a number too large for
// int. "--multi" is a known flag elsewhere, but right after "--port" it is read as the number and
// fails. Surrounding spaces are no error, as the " 70000 " row above shows.
TEST(LauncherArgs, PortValueThatIsNotANumberFails) {
  // The argument after "--port" is its value whatever it looks like.
  for (const char* value : {"abc", "--multi", "", "12.5", "0x10", "99999999999"}) {
    SCOPED_TRACE(value);
    // The exception type matters: run_launcher catches std::invalid_argument to print the message
    // and return 1.
    EXPECT_THROW(parse_args({"--port", value}), std::invalid_argument);
  }
}

}  // namespace
}  // namespace tessaro::launcher
