// Start-up, command line and stopping of the built server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "server/store/db.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

// Runs the built server with chosen arguments and environment, then checks its output, the files
// it leaves and its exit status. raw_args gives a test the whole command line: the helper adds no
// --port of its own, and by default there is no wait for readiness, which suits servers that end
// early or whose port is not known beforehand. Tests that expect an early end call wait_exit
// before they read the output, so that it is complete; those that need a running server poll with
// wait_for or let the constructor wait.
ServerOptions raw_args(std::vector<std::string> args, bool wait_ready = false) {
  ServerOptions o;
  o.add_port_arg = false;
  o.extra_args = std::move(args);
  o.wait_ready = wait_ready;
  return o;
}

TEST(ServerStartup, FirstPortWinsAndHostIsIgnored) {
  int p1 = free_port(), p2 = free_port();
  ServerOptions o = raw_args({"--host", "0.0.0.0", "--port", std::to_string(p1), "--port", std::to_string(p2)}, true);
  // The helper adds no port argument here, so it is told which of the two ports should become
  // ready.
  o.port = p1;
  ServerProcess s(o);
  EXPECT_EQ(http_get(p1, "/api/version").status, 200);
  EXPECT_NE(s.stdout_text().find("请打开浏览器访问：  http://127.0.0.1:" + std::to_string(p1) + "\n"), std::string::npos);
  EXPECT_NE(s.stdout_text().find("数据目录（课程/教材库）：" + s.data_dir().string() + "\n"), std::string::npos);
}

// --help, --version and a mistyped option end before anything is made, the data
// directory included.
TEST(ServerStartup, HelpVersionAndUnknownOptionsMakeNothing) {
  // Options and environment variables the help text has to mention. A new one is checked only once
  // its name is added here.
  const std::vector<std::string> usage = {
      "用法：tessaro-server", "--port N", "--port-file", "--parent-pid", "--seed-only", "--reseed", "--no-token",
      "--host", "--help", "--version", "TESSARO_DATA_DIR", "XDG_DATA_HOME", "TESSARO_TOKEN",
      "TESSARO_HEAD_TIMEOUT_SECONDS", "TESSARO_WARM_INDEXES", "TESSARO_OCR_WORKERS", "TESSDATA_PREFIX",
      "TESSARO_REVIEW_FUZZ"};
  // The second case shows --version winning over a bad port, which alone would exit 1. The third
  // shows that a value must be a separate argument, since "--port=9001" counts as an unknown
  // option. In the fourth, the unknown option wins over the --help after it.
  const struct {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out, err;  // parts of each; empty: the stream stays empty
  } cases[] = {
      {{"--help"}, 0, usage, {}},
      {{"--port", "eighty", "--version"}, 0, {"Veltora 0.1.0\n"}, {}},
      {{"--port=9001"}, 2, {}, {"tessaro-server: unknown option --port=9001\n", "用法：tessaro-server", "--port-file"}},
      {{"--seed-only", "--verbose", "--help"}, 2, {}, {"tessaro-server: unknown option --verbose\n", "用法：tessaro-server"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + std::to_string(c.args.size()));
    const fs::path root = make_temp_dir("tessaro-help");
    ServerOptions o = raw_args(c.args);
    o.data_dir = root / "data";
    // HOME points into the same fresh root because the server falls back to it for its data.
    // Neither directory is created by the test, so finding one later would mean the server made
    // it.
    o.env = {{"HOME", (root / "home").string()}};
    ServerProcess s(o);
    EXPECT_EQ(s.wait_exit(10), c.status);
    for (const auto& [text, parts] : {std::pair{s.stdout_text(), c.out}, std::pair{s.stderr_text(), c.err}}) {
      if (parts.empty()) {
        EXPECT_EQ(text, "");
      }
      for (const std::string& part : parts) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // The error itself must come first on stderr, ahead of the usage text, so the first entry of
    // `err` has to be the opening of the stream.
    if (!c.err.empty()) {
      EXPECT_TRUE(s.stderr_text().starts_with(c.err.front())) << s.stderr_text();
    }
    EXPECT_FALSE(fs::exists(root / "data"));
    EXPECT_FALSE(fs::exists(root / "home"));
    fs::remove_all(root);
  }
  // The loop above only looks for parts of the text; this checks that the version line is the
  // whole output.
  ServerProcess version(raw_args({"--version"}));
  EXPECT_EQ(version.wait_exit(10), 0);
  EXPECT_EQ(version.stdout_text(), "Veltora 0.1.0\n");
}

TEST(ServerStartup, BadPortStopsBeforeTheDatabase) {
  // Neither "nested" nor "data" exists yet, so the server has to create both levels.
  fs::path dir = make_temp_dir("tessaro-badport") / "nested" / "data";
  ServerOptions o = raw_args({"--port", "eighty"});
  o.data_dir = dir;
  ServerProcess s(o);
  EXPECT_EQ(s.wait_exit(10), 1);
  // Fixes the order of the start: the data directory is made, private to its owner (0700), before
  // the port is parsed, and the database only after it.
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(dir / "tutor.db"));
  EXPECT_FALSE(s.stderr_text().empty());
  // Two levels up from "nested/data" is the temporary directory itself.
  fs::remove_all(dir.parent_path().parent_path());
}

TEST(ServerStartup, BadHeadTimeoutStopsAtOnce) {
  ServerOptions o;
  o.env = {{"TESSARO_HEAD_TIMEOUT_SECONDS", "0"}};
  o.wait_ready = false;
  ServerProcess s(o);
  EXPECT_EQ(s.wait_exit(10), 1);
  EXPECT_NE(s.stderr_text().find("TESSARO_HEAD_TIMEOUT_SECONDS"), std::string::npos) << s.stderr_text();
  EXPECT_FALSE(fs::exists(s.data_dir() / "tutor.db"));
}

TEST(ServerStartup, PortInUseStopsWithoutBanner) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
  // back for the command line. The socket stays open until the server has exited; closing it
  // sooner would free the port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 1);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ServerProcess s(raw_args({"--port", std::to_string(ntohs(a.sin_port))}));
  EXPECT_EQ(s.wait_exit(10), 1);
  EXPECT_EQ(s.stdout_text().find("本地服务器已启动"), std::string::npos);
  ::close(fd);
}

TEST(ServerStartup, ParentWatchdog) {
  {  // not a number: warning, then normal serving
    ServerOptions o;
    o.extra_args = {"--parent-pid", "abc"};
    ServerProcess s(o);
    // Position 0 means the warning is the first thing printed, ahead of the banner.
    EXPECT_EQ(s.stdout_text().rfind("[warn] 父进程守护未启用：", 0), 0u);
    EXPECT_EQ(http_get(s.port(), "/api/version").status, 200);
  }
  {  // a process that is not the server's parent: exits 0 at the first check
    ServerOptions o;
    o.extra_args = {"--parent-pid", "1"};
    o.wait_ready = false;
    ServerProcess s(o);
    EXPECT_EQ(s.wait_exit(10), 0);
  }
  {  // the parent ends while the server runs: exits 0 within about 2 s
    int port = free_port();
    // The single quotes around this command leave $$ to the inner shell, which is the server's
    // real parent. The server's output is discarded, so the pipe carries only the pid printed by
    // echo. The sleep keeps the parent alive for half a second, giving the server time to start
    // while it still has that parent.
    std::string cmd = "\"" + server_binary().string() + "\" --port " + std::to_string(port) +
                      " --parent-pid $$ >/dev/null 2>&1 & echo $!; sleep 0.5";
    fs::path dir = make_temp_dir("tessaro-orphan");
    std::string full = "TESSARO_DATA_DIR='" + dir.string() + "' sh -c '" + cmd + "'";
    FILE* f = ::popen(full.c_str(), "r");
    ASSERT_TRUE(f);
    int child = 0;
    ASSERT_EQ(std::fscanf(f, "%d", &child), 1);
    ::pclose(f);  // the shell has ended: the server is orphaned
    // The stat file begins with pid, name and state. A file that cannot be read means the process
    // is gone, and "Z" means it has ended but has not been reaped yet. The name must contain no
    // space, or `state` would hold part of it.
    auto gone = [&] {
      std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
      std::string pid, name, state;
      return !(stat >> pid >> name >> state) || state == "Z";
    };
    EXPECT_TRUE(wait_for(gone, 6)) << "server still running";
    fs::remove_all(dir);
  }
}

TEST(ServerStartup, UncreatableDataDirFallsBackToHome) {
  fs::path home = make_temp_dir("tessaro-home");
  ServerOptions o;
  // Directories cannot be created under /proc, even by root, so this fails whichever user runs the
  // tests.
  o.data_dir = "/proc/no/such/dir";
  o.env = {{"HOME", home.string()}};
  ServerProcess s(o);
  EXPECT_NE(s.stdout_text().find("数据目录（课程/教材库）：" + (home / "Tessaro").string()), std::string::npos);
  EXPECT_TRUE(fs::exists(home / "Tessaro" / "tutor.db"));
  // The server keeps its database under this home, so it is stopped before the directory is
  // removed.
  s.kill_now();
  fs::remove_all(home);
}

// A database from a newer program is left as it is, and the message says why in one line.
TEST(ServerStartup, NewerSchemaStopsWithBothVersions) {
  const fs::path dir = make_temp_dir("tessaro-newer");
  // Derived from the program's own version, so it stays newer when that one is raised.
  const int newer = store::SCHEMA_VERSION + 6;
  {
    // The block closes the database before the server opens the same file.
    store::Db db(dir / "tutor.db");
    db.exec("CREATE TABLE courses (id TEXT PRIMARY KEY); PRAGMA user_version=" + std::to_string(newer));
  }
  ServerOptions o;
  o.data_dir = dir;
  o.wait_ready = false;
  ServerProcess s(o);
  EXPECT_EQ(s.wait_exit(10), 1);
  // Compares the whole stream, so any further line on stderr fails the test.
  EXPECT_EQ(s.stderr_text(), "tessaro-server: " + (dir / "tutor.db").string() + " has schema version " +
                                 std::to_string(newer) + "; this program knows up to " +
                                 std::to_string(store::SCHEMA_VERSION) + "\n");
  store::Db db(dir / "tutor.db");
  // The version is unchanged and the schema holds only the test's table and the index SQLite makes
  // for its text primary key, so the server neither migrated the file nor added tables.
  EXPECT_EQ(db.scalar("PRAGMA user_version"), newer);
  EXPECT_EQ(db.scalar("SELECT group_concat(name) FROM sqlite_master"), "courses,sqlite_autoindex_courses_1");
  fs::remove_all(dir);
}

TEST(ServerStartup, InterruptPrintsStoppedAndExitsZero) {
  ServerProcess s;
  ::kill(s.pid(), SIGINT);
  EXPECT_EQ(s.wait_exit(10), 0);
  std::string out = s.stdout_text();
  EXPECT_GE(out.size(), std::string("\n已停止。\n").size());
  // The message has to be the very end of the output, with nothing printed after it.
  EXPECT_EQ(out.substr(out.size() - std::string("\n已停止。\n").size()), "\n已停止。\n");
}

// The port file is how a launcher learns the port the system chose: whole, private, and
// never written through a link someone put in its place.
TEST(ServerStartup, PortFileNamesTheBoundPort) {
  const fs::path dir = make_temp_dir("tessaro-portfile");
  const fs::path file = dir / "port", target = dir / "target";
  std::ofstream(target) << "kept";
  // The link stands where the port file should go, and its target is an ordinary file with known
  // content.
  fs::create_symlink(target, file);
  ServerProcess s(raw_args({"--port", "0", "--port-file", file.string(), "--port-file", (dir / "second").string()}));
  // symlink_status does not follow the link, so this turns true only once the link itself has been
  // replaced by a regular file. Plain status would see the target and be true at once.
  ASSERT_TRUE(wait_for([&] { return fs::is_regular_file(fs::symlink_status(file)); }, 10)) << s.stderr_text();
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int port = std::atoi(text.c_str());
  // Turning the number back into text shows that the file holds the port, a newline and nothing
  // else. Text that is no number gives 0, which the next check refuses as well.
  EXPECT_EQ(text, std::to_string(port) + "\n");
  EXPECT_GT(port, 0);
  EXPECT_EQ(http_get(port, "/api/version").status, 200);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::ifstream kept(target);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "kept");
  // Only the first one counts, and nothing is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // A file named "second" or a leftover temporary file would appear in this list; it is sorted
  // because directory order is unspecified.
  EXPECT_EQ(names, (std::vector<std::string>{"port", "target"}));
  s.kill_now();

  // A file that cannot be written stops the start: no launcher would learn the port.
  ServerProcess unwritable(raw_args({"--port", "0", "--port-file", (dir / "missing" / "port").string()}));
  EXPECT_EQ(unwritable.wait_exit(10), 1);
  EXPECT_NE(unwritable.stderr_text().find("port file"), std::string::npos) << unwritable.stderr_text();
  EXPECT_EQ(unwritable.stdout_text().find("本地服务器已启动"), std::string::npos);
  fs::remove_all(dir);
}

TEST(ServerStartup, PortZeroLetsTheSystemChoose) {
  ServerProcess s(raw_args({"--port", "0"}));
  // The banner repeats the 0 it was given, not the port the system chose, so a launcher has to
  // take the real port from the port file.
  EXPECT_TRUE(wait_for([&] { return s.stdout_text().find("http://127.0.0.1:0\n") != std::string::npos; }, 10));
}

}  // namespace
}  // namespace tessaro::testing
