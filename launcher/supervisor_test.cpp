/*
 * Exercises the launcher's server supervision against real child processes, mostly small shell
 * scripts that report what they saw through files, and against an in-process HTTP server for
 * scripted answers. A typical test makes a temporary directory, starts a child, waits on its port,
 * file or exit, then checks the result and ends the child with stop_server or reaps it with
 * waitpid. Environment overrides must be in place before start_server, because the child inherits
 * the environment at that moment. The restart tests pass in a chosen time instead of reading the
 * clock at each step, so a whole minute's budget is covered without waiting for it.
 */
#include "launcher/supervisor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "tests/support/server_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace tessaro::launcher {
namespace {

// Gives an empty string when the file cannot be opened, so a caller may poll a file that its child
// has not created yet.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A one-thread HTTP server on 127.0.0.1 whose answer depends on the request path.
class FakeHttp {
 public:
  // Binds, listens and learns the port before the thread starts, so port() is valid and
  // connections are queued as soon as the constructor returns.
  explicit FakeHttp(std::function<std::string(const std::string& path)> answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    // The address was bound with port 0, which lets the system choose; only the socket itself
    // knows the number it got.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread must end before the descriptor is closed, since serve() polls and accepts on it.
  // The join takes up to one poll interval, 50 ms, when the server is idle.
  ~FakeHttp() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int requests() const { return requests_; }
  // The head of every request so far, each line ending in CR LF.
  std::vector<std::string> heads() const {
    // Hands out a copy made under the lock, so the caller can walk it while the server thread goes
    // on appending.
    std::lock_guard<std::mutex> hold(mutex_);
    return heads_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout is what lets the loop look at stop_ again; a blocking accept would keep
      // the destructor's join waiting for a connection.
      if (poll(&p, 1, 50) <= 0) continue;
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      char buffer[4096];
      ssize_t n = recv(client, buffer, sizeof buffer, 0);
      std::string request(buffer, n > 0 ? static_cast<size_t>(n) : 0);
      // Cuts the path out of the request line: "GET /moved HTTP/1.1" loses everything up to the
      // first space, then everything from the next one, leaving "/moved". An empty request passes
      // through as an empty path, because npos + 1 wraps to 0.
      std::string path = request.substr(0, request.find("\r\n"));
      path = path.substr(path.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      ++requests_;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        // The + 2 keeps the CR LF of the last header line, so a search for a header enclosed in
        // line ends matches wherever it stands. The head is stored before the answer goes out: a
        // client that has its reply finds its request in heads().
        heads_.push_back(request.substr(0, request.find("\r\n\r\n") + 2));
      }
      std::string reply = answer_(path);
      // Without MSG_NOSIGNAL, a client that has already hung up could end the whole test process
      // with SIGPIPE.
      send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(client);
    }
  }
  std::function<std::string(const std::string&)> answer_;
  int fd_ = -1, port_ = 0;
  // stop_ and requests_ are shared between the test's thread and the server's as atomics, while
  // heads_ is touched only under mutex_. fd_, port_ and answer_ need neither, being set before the
  // thread starts and not changed afterwards.
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

// Content-Length 2 is the size of the body "{}". The blank line follows extra_headers directly, so
// each header passed in has to bring its own CR LF.
std::string reply(const std::string& status, const std::string& extra_headers = "") {
  return "HTTP/1.0 " + status + "\r\nContent-Length: 2\r\n" + extra_headers + "\r\n{}";
}

// Sets environment variables for the lifetime of the object.
struct EnvOverride {
  // The value each variable had before, or nothing when it was unset, so that the destructor can
  // tell an empty variable from a missing one. The names in one object must differ: values are put
  // back front to back, so a repeated name would end up with its first override.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  EnvOverride(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (auto [name, value] : values) {
      const char* old = getenv(name);
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, value, 1);
    }
  }
  ~EnvOverride() {
    for (auto& [name, value] : saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
};

TEST(FindServerTarget, InstalledLayoutCandidateOrder) {
  fs::path base = testing::make_temp_dir("installed");
  struct Case {
    std::vector<std::string> present;  // created as files; a trailing "/" makes a directory
    std::string expected;              // relative to base; empty: not found
  };
  // In the first four rows a candidate of lower rank is present as well, so the expected one has
  // to win by its order and not by being the only one.
  const Case cases[] = {
      {{"server/tessaro-server.exe", "tessaro-server"}, "server/tessaro-server.exe"},
      {{"server/tessaro-server", "tessaro-server.exe"}, "server/tessaro-server"},
      {{"tessaro-server.exe", "tessaro-server", "server.exe"}, "tessaro-server.exe"},
      {{"tessaro-server", "server.exe"}, "tessaro-server"},
      {{"server.exe"}, "server.exe"},
      {{"server/tessaro-server/"}, "server/tessaro-server"},  // a directory counts as found
      {{"server/", "tessaro"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Each row starts from an empty base; a file left by an earlier row could outrank the expected
    // one.
    for (const auto& entry : fs::directory_iterator(base)) fs::remove_all(entry.path());
    for (const std::string& name : c.present) {
      fs::path path = base / name;
      if (name.ends_with("/")) {
        fs::create_directories(path);
      } else {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "";
      }
    }
    LaunchLayout layout{true, base, "/unused"};
    if (c.expected.empty()) {
      // Caught by hand because the message is checked too. An exception of another type escapes to
      // the test framework and fails the test.
      try {
        find_server_target(layout);
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "未找到后端组件 tessaro-server，请确认安装完整。");
      }
    } else {
      ServerTarget target = find_server_target(layout);
      EXPECT_EQ(target.command, std::vector<std::string>{(base / c.expected).string()});
      EXPECT_FALSE(target.working_dir);
    }
  }
  fs::remove_all(base);
}

TEST(FindServerTarget, DevelopmentTreeRunsTheBuiltServerInTheLauncherDirectory) {
  LaunchLayout layout{false, "/launcher/dir", testing::server_binary()};
  ServerTarget target = find_server_target(layout);
  EXPECT_EQ(target.command, std::vector<std::string>{testing::server_binary().string()});
  EXPECT_EQ(target.working_dir, fs::path("/launcher/dir"));

  layout.dev_server = "/no/such/tessaro-server";
  try {
    find_server_target(layout);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "未找到后端入口：/no/such/tessaro-server");
  }
}

TEST(StartServer, PassesItsArgumentsNullStreamsWorkingDirAndEnvironment) {
  fs::path dir = testing::make_temp_dir("spawn");
  fs::path out = dir / "seen";
  // A token the launcher was given itself must not reach the server in place of its own.
  EnvOverride env{{"TESSARO_DATA_DIR", "/some/data dir"}, {"TESSARO_TOKEN", "inherited-token-0123456789"}};
  const std::string token = "run-token-0123456789abcdefghijklmnopqrstuvwx";
  // The script's own streams are /dev/null, so it reports through a file. Its last line
  // counts the token's entries in its environment.
  std::string script = "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2);"
                       " { printf '%s\\n' \"$@\"; pwd; printf '%s\\n' \"$fds\" \"$TESSARO_DATA_DIR\" \"$TESSARO_TOKEN\";"
                       " tr '\\0' '\\n' < /proc/$$/environ | grep -c '^TESSARO_TOKEN='; } > '" +
                       out.string() + "'";
  // The "sh" after the script becomes $0, so the arguments start_server appends begin at $1 and
  // all show up in "$@". The script reads its streams through /proc/$$, the shell's own entry,
  // since inside $(...) the standard output of readlink is a pipe.
  ServerChild child = start_server(4321, ServerTarget{{"/bin/sh", "-c", script, "sh"}, dir}, token);
  int status = 0;
  // The script's exit also means that its report is completely written, so the file can be read
  // without polling.
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string expected = "--port\n4321\n--host\n127.0.0.1\n--parent-pid\n" + std::to_string(getpid()) + "\n" +
                         dir.string() + "\n/dev/null\n/dev/null\n/dev/null\n/some/data dir\n" + token + "\n1\n";
  EXPECT_EQ(read_all(out), expected);
  // Only the child's environment had it: what else the launcher starts does not.
  EXPECT_STREQ(getenv("TESSARO_TOKEN"), "inherited-token-0123456789");

  // With a port file, it follows the port.
  child = start_server(0, ServerTarget{{"/bin/sh", "-c", script, "sh"}, dir}, token, dir / "port");
  // The script opens its report with ">", which empties the file, so nothing of the first run is
  // left in what is read next.
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  const std::string seen = read_all(out);
  EXPECT_EQ(seen.substr(0, seen.find("--host")), "--port\n0\n--port-file\n" + (dir / "port").string() + "\n");
  fs::remove_all(dir);

  EXPECT_THROW(start_server(4321, ServerTarget{{"/no/such/program"}, std::nullopt}, token), std::exception);
}

TEST(WaitForServer, RealServerBecomesReadyAndStopsOnTerminate) {
  fs::path data = testing::make_temp_dir("data");
  EnvOverride env{{"TESSARO_DATA_DIR", data.c_str()}};
  int port = testing::free_port();
  ServerChild child =
      start_server(port, ServerTarget{{testing::server_binary().string()}, std::nullopt}, testing::kTestToken);
  // Readiness comes before the SIGTERM below, so the signal meets a server that is fully up, not
  // one still starting.
  EXPECT_TRUE(wait_for_server(port, testing::kTestToken));
  EXPECT_TRUE(fs::exists(data / "tutor.db"));  // it got the data directory through the environment
  stop_server(&child);
  ASSERT_TRUE(child.wait_status);
  // The server is expected to die of the signal itself; a handler that ended it with a normal exit
  // would make WIFSIGNALED false.
  EXPECT_TRUE(WIFSIGNALED(*child.wait_status) && WTERMSIG(*child.wait_status) == SIGTERM);
  stop_server(&child);  // already reaped: nothing is signalled
  fs::remove_all(data);
}

TEST(WaitForServer, ServerThatExitsAtOnceIsPolledUntilTheDeadline) {
  // Neither the data directory nor its fallback in HOME can be created: the server ends.
  EnvOverride env{{"TESSARO_DATA_DIR", "/dev/null/data"}, {"HOME", "/dev/null"}};
  int port = testing::free_port();
  ServerChild child =
      start_server(port, ServerTarget{{testing::server_binary().string()}, std::nullopt}, testing::kTestToken);
  ::testing::internal::CaptureStderr();
  auto start = Clock::now();
  // Only a port and a token are passed, no child, so the wait has no way to notice that the
  // process is gone and runs its full second.
  bool ready = wait_for_server(port, testing::kTestToken, 1.0, 0.25);
  auto waited = Clock::now() - start;
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ready);
  EXPECT_GE(waited, std::chrono::milliseconds(1000));  // no early give-up on a dead child
  EXPECT_TRUE(err.starts_with("等待后端超时，最后错误：")) << err;
  EXPECT_NE(err.find("127.0.0.1"), std::string::npos) << err;  // the connection error names the address
  EXPECT_TRUE(err.ends_with("\n"));
  int status = 0;
  // The child is still there to be reaped, because wait_for_server never touched it; its exit
  // status shows that it ended by itself.
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(WaitForPortFile, ThePortOnceWrittenNothingOnceTheChildHasEnded) {
  fs::path dir = testing::make_temp_dir("port-file");
  const fs::path file = dir / "port";
  fs::path elsewhere = dir / "elsewhere";
  // A valid port line, so that the link case below can only fail to give 4321 by refusing the
  // link, not because the content is bad.
  std::ofstream(elsewhere) << "4321\n";
  // Scripts that stay alive end in exec, which makes sleep take over the shell's pid;
  // stop_server's signal then reaches it directly and no orphan sleeps on. In the second case the
  // wait may see the file before or after the exit, hence no demand on `ended`.
  struct Case {
    const char* name;
    std::string script;  // run with the file's path as $1
    std::optional<int> port;
    std::optional<bool> ended;  // whether the child was reaped; nothing: either
  } cases[] = {
      {"written, then running", "sleep 0.2; printf '4321\\n' > \"$1.new\"; mv \"$1.new\" \"$1\"; exec sleep 30", 4321,
       false},
      {"written just before the end", "printf '65535\\n' > \"$1\"", 65535, std::nullopt},
      {"ended without writing", "exit 3", std::nullopt, true},
      {"not a port", "printf '0\\n' > \"$1\"; exec sleep 30", std::nullopt, false},
      {"no line feed", "printf '4321' > \"$1\"; exec sleep 30", std::nullopt, false},
      {"a link is not followed", "ln -s '" + elsewhere.string() + "' \"$1\"; exec sleep 30", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A port left by the case before would be taken for this child's.
    fs::remove(file);
    ServerChild child = start_server(0, ServerTarget{{"/bin/sh", "-c", c.script, "sh", file.string()}, std::nullopt}, "t");
    const auto start = Clock::now();
    EXPECT_EQ(wait_for_port_file(file, child, 1.0), c.port);
    // Tests whether the case states an expectation at all, not whether that expectation is true.
    if (c.ended) {
      EXPECT_EQ(child.wait_status.has_value(), *c.ended);
    }
    // Comparing the optional with true leaves out both false and nothing, so the time limit
    // applies just to "ended without writing". Its 900 ms lie below the 1 s timeout passed above.
    if (c.ended == true) {
      EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));  // not at the deadline
    }
    stop_server(&child);
  }

  // The real server: the port it bound, where it answers.
  fs::path data = testing::make_temp_dir("data");
  EnvOverride env{{"TESSARO_DATA_DIR", data.c_str()}};
  // The last case left a symbolic link here; remove takes away the link and not the file it points
  // to.
  fs::remove(file);
  ServerChild child =
      start_server(0, ServerTarget{{testing::server_binary().string()}, std::nullopt}, testing::kTestToken, file);
  const std::optional<int> port = wait_for_port_file(file, child);
  ASSERT_TRUE(port);
  EXPECT_TRUE(wait_for_server(*port, testing::kTestToken, 5.0));
  stop_server(&child);
  fs::remove_all(data);
  fs::remove_all(dir);
}

TEST(WaitForServer, AnswersOtherThan200) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> answer;
    bool ready;
    std::string error_line;  // empty: no line at all
  };
  const Case cases[] = {
      {"500 is not ready", [](const std::string&) { return reply("500 Internal Server Error"); }, false,
       "等待后端超时，最后错误：HTTP Error 500\n"},
      {"redirect is followed", [](const std::string& path) {
         return path == "/api/version" ? reply("302 Found", "Location: /moved\r\n") : reply("200 OK");
       },
       true, ""},
      {"redirect to an error", [](const std::string& path) {
         return path == "/api/version" ? reply("302 Found", "Location: /moved\r\n") : reply("404 Not Found");
       },
       false, "等待后端超时，最后错误：HTTP Error 404\n"},
      {"other 2xx is neither ready nor an error", [](const std::string&) { return reply("204 No Content"); }, false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server, and so an empty request log, for each case; its thread is joined at the end of
    // the iteration.
    FakeHttp http(c.answer);
    ::testing::internal::CaptureStderr();
    // With 0.1 s between polls, 0.6 s leaves room for several of them, which the request count
    // below relies on.
    bool ready = wait_for_server(http.port(), "poll-token", 0.6, 0.1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ready, c.ready);
    EXPECT_EQ(err, c.error_line);
    for (const std::string& head : http.heads()) {  // redirected ones too
      EXPECT_NE(head.find("\r\nX-Tessaro-Token: poll-token\r\n"), std::string::npos) << head;
    }
    if (!c.ready) {
      EXPECT_GE(http.requests(), 2);  // it keeps polling
    }
  }
}

TEST(StopServer, KillsAChildThatIgnoresTerminate) {
  stop_server(nullptr);  // no child: nothing happens
  fs::path dir = testing::make_temp_dir("stubborn");
  fs::path ready = dir / "ready";
  // The shell stays in a loop instead of using exec, so the process that ignores SIGTERM is the
  // one whose pid start_server returned. The ready file is made after the trap; a signal sent
  // earlier would simply end the shell.
  std::string script = "trap '' TERM; : > '" + ready.string() + "'; while :; do sleep 0.1; done";
  ServerChild child = start_server(0, ServerTarget{{"/bin/sh", "-c", script, "sh"}, std::nullopt}, "t");
  for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready));  // the trap is in place
  auto start = Clock::now();
  stop_server(&child);
  auto waited = Clock::now() - start;
  EXPECT_FALSE(child.wait_status);  // not reaped: it was killed, and the kill is not waited for
  EXPECT_GE(waited, std::chrono::seconds(5));
  int status = 0;
  // Blocks until the SIGKILL has taken effect, and reaps the child that stop_server left behind.
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaro::launcher

namespace tessaro::launcher {
namespace {

TEST(RestartAllowed, ThreeWithinAnyMinute) {
  const Clock::time_point t0{};
  auto at = [&](int seconds) { return t0 + std::chrono::seconds(seconds); };
  struct Case {
    const char* name;
    std::vector<int> earlier;  // seconds of restarts already made
    int now;
    bool allowed;
    std::size_t kept;  // restarts remembered afterwards
  };
  // With now at 100, a restart at 41 is 59 s old and still counts, so the fourth is refused and
  // not recorded: 3 stay. One at 40 is 60 s old and is dropped, leaving 50 and 60, to which 100 is
  // added. With 1, 2 and 3 all dropped, only 100 remains.
  const Case cases[] = {
      {"first", {}, 100, true, 1},
      {"third", {90, 95}, 100, true, 3},
      {"fourth within the minute", {41, 50, 60}, 100, false, 3},
      {"oldest exactly a minute ago no longer counts", {40, 50, 60}, 100, true, 3},
      {"all older than a minute", {1, 2, 3}, 100, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Clock::time_point> restarts;
    for (int s : c.earlier) restarts.push_back(at(s));
    EXPECT_EQ(restart_allowed(restarts, at(c.now)), c.allowed);
    EXPECT_EQ(restarts.size(), c.kept);
  }
}

// Waits until keep_alive reports something; none while the child runs.
ServerEvent next_event(Supervision& server, Clock::time_point now) {
  ServerEvent event = ServerEvent::none;
  for (int i = 0; i < 500 && event == ServerEvent::none; ++i) {
    event = keep_alive(server, now);
    if (event == ServerEvent::none) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return event;
}

TEST(KeepAlive, RestartsOnTheSamePortThreeTimesAMinuteThenGivesUp) {
  fs::path dir = testing::make_temp_dir("keep-alive");
  fs::path starts = dir / "starts";
  // Notes the port it was given ($2 after "--port") and its token at every start, then
  // waits.
  std::string script = "printf '%s %s\\n' \"$2\" \"$TESSARO_TOKEN\" >> '" + starts.string() + "'; exec sleep 30";
  Supervision server;
  server.port = 4567;
  server.token = "kept-token";
  server.target = ServerTarget{{"/bin/sh", "-c", script, "sh"}, std::nullopt};
  server.child = start_server(server.port, server.target, server.token);
  // Taken once and used for every restart, so all of them fall into the same minute even on a slow
  // machine.
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(keep_alive(server, now), ServerEvent::none);  // running: nothing to do

  // Waits for exactly this many starts, each with the same port and token. Killing a child before
  // it has written its line would leave the count one short for good.
  auto started = [&](int times) {
    std::string lines;
    for (int i = 0; i < times; ++i) lines += "4567 kept-token\n";
    return testing::wait_for([&] { return read_all(starts) == lines; }, 10);
  };
  for (int restart = 1; restart <= MAX_RESTARTS_PER_MINUTE; ++restart) {
    SCOPED_TRACE(restart);
    ASSERT_TRUE(started(restart)) << read_all(starts);
    pid_t old = server.child.pid;
    ::kill(old, SIGKILL);
    ASSERT_EQ(next_event(server, now), ServerEvent::restarted);
    EXPECT_NE(server.child.pid, old);
    EXPECT_NE(::waitpid(old, nullptr, WNOHANG), 0);  // the dead one was reaped
  }
  // One line more than there were restarts, for the first start made by the test itself.
  ASSERT_TRUE(started(MAX_RESTARTS_PER_MINUTE + 1)) << read_all(starts);
  ::kill(server.child.pid, SIGKILL);
  EXPECT_EQ(next_event(server, now), ServerEvent::gave_up);
  EXPECT_TRUE(server.gave_up);
  // Five minutes on, the earlier restarts would no longer count against the limit, so only the
  // lasting gave_up state can explain that nothing happens.
  EXPECT_EQ(keep_alive(server, now + std::chrono::minutes(5)), ServerEvent::none);  // for good
  stop_server(&server.child);  // already reaped: nothing happens
  fs::remove_all(dir);
}

TEST(KeepAlive, ARestartThatCannotStartCountsAsAnotherExit) {
  Supervision server;
  server.target = ServerTarget{{"/no/such/program"}, std::nullopt};
  // A wait status that is already set stands for a reaped child, so keep_alive has an exit to act
  // on without any real process.
  server.child = ServerChild{-1, 0};  // as if the server had just exited
  const Clock::time_point now = Clock::now();
  // Each call reports a restart although the program cannot be started, and each uses up one of
  // the three allowed; the fourth call finds none left.
  for (int i = 0; i < MAX_RESTARTS_PER_MINUTE; ++i) EXPECT_EQ(keep_alive(server, now), ServerEvent::restarted);
  EXPECT_EQ(keep_alive(server, now), ServerEvent::gave_up);
}

}  // namespace
}  // namespace tessaro::launcher
