/*
 * Runs small shell scripts through run_captured and checks the captured streams, the status, the
 * reason for a failed start and the time limit. The last test also looks the child up by its pid,
 * to show that a timed-out program is gone when the exception arrives.
 */
#include "delete_guard/process_run.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace tessaro::guard {
namespace {

using namespace std::chrono_literals;

TEST(RunCaptured, StreamsStatusAndEnvironment) {
  // The given list replaces the environment, so PATH is passed along for the shell. The value of
  // ONLY goes to the error stream after "err", which makes "errmine".
  RunResult r = run_captured({"sh", "-c", "printf out; printf err >&2; printf '%s' \"$ONLY\" >&2; exit 7"}, 5s,
                             std::vector<std::string>{"ONLY=mine", "PATH=/usr/bin:/bin"});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "errmine");
  EXPECT_EQ(run_captured({"sh", "-c", "kill -TERM $$"}, 5s).status, -15);
  EXPECT_EQ(run_captured({"sh", "-c", "read line; echo \"[$line]\""}, 5s).out, "[]\n");  // input is empty
}

TEST(RunCaptured, StartFailuresCarryTheReason) {
  try {
    run_captured({"/no/such/program"}, 5s);
    ADD_FAILURE() << "started";
  } catch (const StartError& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
    // std::system_error joins its text and the error's message with ": ", so the program's name
    // comes first.
    EXPECT_EQ(std::string(e.what()), "/no/such/program: No such file or directory");
  }
}

TEST(RunCaptured, TheLimitCoversAProgramThatClosedItsOutput) {
  std::string pid_file = std::string(std::getenv("TESSARO_BUILD_DIR") ? std::getenv("TESSARO_BUILD_DIR") : ".") +
                         "/run_captured_test.pid";
  // The first script keeps its output open, so the limit strikes while the pipes are being read.
  // The second closes both streams, reading ends early, and the limit must strike in the wait for
  // the exit. Because of exec, the sleep keeps the pid that the shell wrote to the file.
  for (std::string script : {"exec sleep 30", "exec >&- 2>&-; exec sleep 30"}) {
    script = "echo $$ > " + pid_file + "; " + script;
    EXPECT_THROW(run_captured({"sh", "-c", script}, 300ms), TimeLimitError) << script;
    // Killed and reaped at the limit.
    std::ifstream in(pid_file);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1);
    // Signal 0 just tests whether the pid exists. A killed but unreaped child would still be
    // found, so ESRCH shows that it was reaped too.
    EXPECT_EQ(errno, ESRCH);
  }
  std::remove(pid_file.c_str());
}

}  // namespace
}  // namespace tessaro::guard
