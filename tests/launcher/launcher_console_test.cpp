// The launcher's console modes, run as a program: server-only start and Ctrl+C, the
// single-instance refusal, the command line's failures and the exit statuses, stop
// signals, keeping the server alive, and bundles given on the command line.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <optional>

#include "common/base64.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/support/http_client.h"

namespace fs = std::filesystem;

namespace tessaro::testing {
namespace {

// The end of the readiness message. The tests wait for it before they look at the lock or the
// server, and its newline shows that the line is complete.
constexpr const char* READY_TAIL = "（server-only 模式）按 Ctrl+C 停止。\n";

using LauncherConsole = LauncherSandbox;

TEST_F(LauncherConsole, ServerOnlyServesAtTheTokenisedAddressUntilCtrlC) {
  int port = free_port();
  ChildOptions o = options({"--server-only", "--port", std::to_string(port)});
  o.env["TESSARO_DATA_DIR"] = "  " + (root_ / "data").string() + " \t";  // blanks are trimmed
  o.env["TESSARO_TOKEN"] = "inherited-token-0123456789";  // not the server's: the launcher makes its own
  Child launcher(launcher_binary(), o);
  ASSERT_TRUE(launcher.wait_for_output(READY_TAIL, 40)) << launcher.out() << launcher.err();

  EXPECT_EQ(read_file(lock()), std::to_string(launcher.pid()));
  pid_t server = server_of(launcher.pid());
  ASSERT_NE(server, 0);
  // The token is in the server's environment, once and as the launcher made it, and not
  // on its command line, which every local user can read.
  const std::string token = token_of(server);
  EXPECT_EQ(token.size(), 43u) << token;
  const std::vector<std::string> environment = process_environment(server);
  EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                          [](const std::string& entry) { return entry.starts_with("TESSARO_TOKEN="); }),
            1);
  EXPECT_EQ(process_args(server),
            (std::vector<std::string>{server_binary().string(), "--port", std::to_string(port), "--host", "127.0.0.1",
                                      "--parent-pid", std::to_string(launcher.pid())}));
  // The development tree runs the server in the launcher's directory.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(server) + "/cwd"), launcher_binary().parent_path());
  EXPECT_TRUE(fs::exists(root_ / "data" / "tutor.db"));

  // The address printed is the one a person opens: it sets the cookie, and the token
  // it carries opens the API, which stays closed without it.
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
  EXPECT_NE(launcher.out().find("本地服务已就绪：" + url + "\n"), std::string::npos) << launcher.out();
  HttpReply opened = http_raw(port, "GET /?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                        std::to_string(port) + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(opened.status, 303);
  EXPECT_EQ(opened.header("Location"), "/");
  EXPECT_TRUE(opened.header("Set-Cookie").value_or("").starts_with("tessaro_token_" + std::to_string(port) + "=" +
                                                                   token + ";"));
  EXPECT_EQ(get({port, token}, "/api/version").status, 200);
  EXPECT_EQ(get({port, ""}, "/api/version").status, 401);

  launcher.signal(SIGINT);
  auto status = launcher.wait(15);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(launcher.out(), "数据存储目录：" + (root_ / "data").string() +
                                "\n正在启动 Veltora 本地服务……\n本地服务已就绪：" + url + "\n" + READY_TAIL +
                                "\n正在停止……\n");
  EXPECT_EQ(launcher.err(), "");
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_TRUE(eventually([&] { return process_gone(server); }, 5));
  EXPECT_FALSE(fs::exists(preference()));  // the environment decided: nothing remembered
}

TEST_F(LauncherConsole, SecondInstanceIsRefusedUnlessMulti) {
  Child first(launcher_binary(), options({"--server-only"}));
  ASSERT_TRUE(first.wait_for_output(READY_TAIL, 40)) << first.err();

  // Started only after the first launcher is ready, so the lock is certain to be held. Being
  // refused is not an error: the message goes to standard output and the status is 0.
  Child refused(launcher_binary(), options({"--server-only"}));
  auto status = refused.wait(15);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(refused.out(), "已有另一个「Veltora」实例在运行，本窗口将退出。\n");
  EXPECT_TRUE(child_pids(refused.pid()).empty());
  // The refused launcher must leave the lock as it was, still naming the first one.
  EXPECT_EQ(read_file(lock()), std::to_string(first.pid()));

  // --multi neither asks for the lock nor releases it.
  Child multi(launcher_binary(), options({"--multi", "--server-only"}));
  ASSERT_TRUE(multi.wait_for_output(READY_TAIL, 40)) << multi.err();
  multi.signal(SIGINT);
  ASSERT_TRUE(multi.wait(15));
  // Checked after the --multi launcher has ended: had it removed or rewritten the lock on its way
  // out, the first pid would no longer be there.
  EXPECT_EQ(read_file(lock()), std::to_string(first.pid()));

  first.signal(SIGINT);
  ASSERT_TRUE(first.wait(15));
  EXPECT_FALSE(fs::exists(lock()));
}

TEST_F(LauncherConsole, RunTimeFilesAreDeletedNotTrashedWhileTheDeleteGuardIsActive) {
  // Neither place is a temporary directory, which the guard would leave alone anyway.
  struct Case {
    const char* name;
    std::optional<std::string> runtime_dir;
    fs::path dir;  // where the lock and the port file lie
  };
  const Case cases[] = {
      {"in the runtime directory", run_dir().string(), run_dir()},
      {"without one, in the state directory, made the user's alone", std::nullopt, state_dir()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOptions o = options({"--server-only"});
    o.env["CORVANE_SESSION_ID"] = "launcher-test";
    o.env["XDG_RUNTIME_DIR"] = c.runtime_dir;
    Child launcher(launcher_binary(), o);
    ASSERT_TRUE(launcher.wait_for_output(READY_TAIL, 40)) << launcher.err();
    EXPECT_EQ(read_file(c.dir / instance_name("lock")), std::to_string(launcher.pid()));
    ASSERT_TRUE(fs::exists(c.dir / instance_name("port")));
    EXPECT_EQ(fs::status(c.dir).permissions() & fs::perms::all, fs::perms::owner_all);
    launcher.signal(SIGINT);
    auto status = launcher.wait(15);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_FALSE(fs::exists(c.dir / instance_name("lock")));
    EXPECT_FALSE(fs::exists(c.dir / instance_name("port")));
    EXPECT_FALSE(fs::exists(home() / ".local" / "share" / "Trash"));
    EXPECT_EQ(launcher.err(), "");
  }
}

// Another account can put files into the shared temporary directory, but cannot lock
// the user out, nor read the hand-off secret. Giving files to "nobody" needs root.
TEST_F(LauncherConsole, AnotherUsersLockInTheOldPlaceDoesNotStopTheStartAndThePortFileIsPrivate) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user and acting as that user need root";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user \"nobody\"";
  Child sleeper("/bin/sleep", ChildOptions{{"60"}, {}, {}});  // a live process for the foreign lock to name
  const std::string foreign = std::to_string(sleeper.pid());
  std::ofstream(old_lock()) << foreign;
  ASSERT_EQ(::chown(old_lock().c_str(), nobody->pw_uid, nobody->pw_gid), 0);

  Child launcher(launcher_binary(), options({"--server-only"}));
  ASSERT_TRUE(launcher.wait_for_output(READY_TAIL, 40)) << launcher.out() << launcher.err();
  EXPECT_EQ(read_file(lock()), std::to_string(launcher.pid()));
  EXPECT_EQ(read_file(old_lock()), foreign);  // left alone

  ASSERT_TRUE(fs::exists(port_file()));
  EXPECT_EQ(fs::status(port_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The sandbox itself lets others pass, so that only the launcher's own choices (the
  // place and the file's mode) keep them out.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace);
  const std::string secret_file = port_file().string();
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    // As "nobody": the open must be refused for want of permission, nothing else.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
    int fd = ::open(secret_file.c_str(), O_RDONLY);
    ::_exit(fd >= 0 ? 1 : errno == EACCES ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader ended with " << status;

  launcher.signal(SIGINT);
  ASSERT_TRUE(launcher.wait(15));
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_EQ(read_file(old_lock()), foreign);
}


TEST_F(LauncherConsole, FailuresAndTheirExitStatuses) {
  struct Case {
    const char* name;
    fs::path binary;
    std::vector<std::string> args;
    int status;
    std::string out, err;  // err: expected start of standard error
    bool lock_left;
  };
  const std::string starting = "正在启动 Veltora 本地服务……\n";
  const std::string data_line = "数据存储目录：" + (root_ / "data").string() + "\n";
  // The expected output shows how far each start gets. With a bad port not even the data directory
  // is printed; without a server component both opening lines appear first. The same missing
  // server gives status 1 and a message in server-only mode, but status 0 and silence in window
  // mode.
  const Case cases[] = {
      {"port that is not a number: nothing started, no lock", launcher_binary(), {"--port", "abc"}, 1, "",
       "--port 的值不是有效的整数：'abc'\n", false},
      // The installed-layout launcher, run from the build tree, has no server beside it.
      {"server not found, server-only", installed_launcher_binary(), {"--server-only"}, 1, data_line + starting,
       "未找到后端组件 tessaro-server，请确认安装完整。\n", false},
      {"server not found, installed window mode ends quietly", installed_launcher_binary(), {}, 0,
       data_line + starting, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child launcher(c.binary, options(c.args));
    auto status = launcher.wait(20);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), c.status);
    // Both streams are compared whole, so an extra line on either fails the case.
    EXPECT_EQ(launcher.out(), c.out);
    EXPECT_EQ(launcher.err(), c.err);
    EXPECT_EQ(fs::exists(lock()), c.lock_left);
  }
}

// Without --port the server binds a port the system picks and names it in a file of the
// launcher's own, which the launcher reads: no other program can take the port between
// the choice and the bind.
TEST_F(LauncherConsole, WithoutAPortTheServerNamesTheOneItBound) {
  Child launcher(launcher_binary(), options({"--server-only"}));
  ASSERT_TRUE(launcher.wait_for_output(READY_TAIL, 40)) << launcher.out() << launcher.err();
  pid_t server = server_of(launcher.pid());
  ASSERT_NE(server, 0);
  const fs::path file = server_port_file(launcher.pid());
  EXPECT_EQ(process_args(server),
            (std::vector<std::string>{server_binary().string(), "--port", "0", "--port-file", file.string(), "--host",
                                      "127.0.0.1", "--parent-pid", std::to_string(launcher.pid())}));
  const std::string written = read_file(file);
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const int port = std::stoi(written);
  EXPECT_EQ(written, std::to_string(port) + "\n");
  EXPECT_NE(launcher.out().find("本地服务已就绪：http://127.0.0.1:" + std::to_string(port) + "/?token="),
            std::string::npos)
      << launcher.out();
  EXPECT_EQ(get({port, token_of(server)}, "/api/version").status, 200);
  launcher.signal(SIGINT);
  ASSERT_TRUE(launcher.wait(15));
  EXPECT_FALSE(fs::exists(file));
}

// A server that ends before it listens fails the start at once, not at the readiness
// deadline. (A head deadline it cannot read ends it before anything else.)
TEST_F(LauncherConsole, ServerThatEndsBeforeItListensFailsTheStartAtOnce) {
  ChildOptions o = options({"--server-only"});
  o.env["TESSARO_HEAD_TIMEOUT_SECONDS"] = "soon";
  const auto start = std::chrono::steady_clock::now();
  Child launcher(launcher_binary(), o);
  auto status = launcher.wait(20);
  ASSERT_TRUE(status);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(launcher.out(), "数据存储目录：" + (root_ / "data").string() +
                                "\n正在启动 Veltora 本地服务……\n后端启动失败，请查看日志或重试。\n");
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_FALSE(fs::exists(server_port_file(launcher.pid())));
}

TEST_F(LauncherConsole, CtrlCWhileWaitingStopsTheServerAndEndsAsInterrupted) {
  // The server is told port 0 and the launcher polls port 0: never ready.
  Child launcher(launcher_binary(), options({"--server-only", "--port", "0"}));
  // This line comes before readiness, so the signal below arrives while the launcher is still
  // waiting for its server.
  ASSERT_TRUE(launcher.wait_for_output("正在启动 Veltora 本地服务……\n", 20));
  // The pid must be taken while the launcher lives, because the server is found through its
  // parent.
  pid_t server = server_of(launcher.pid());
  ASSERT_NE(server, 0);
  launcher.signal(SIGINT);
  auto status = launcher.wait(15);
  ASSERT_TRUE(status);
  // The launcher ends by the signal itself, not with an exit status. Once it is ready, the same
  // signal gives a normal exit with status 0.
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_TRUE(eventually([&] { return process_gone(server); }, 5));
}

}  // namespace
}  // namespace tessaro::testing

namespace tessaro::testing {
namespace {

using LauncherConsole = LauncherSandbox;

bool answers(const ServerAccess& server) {
  try {
    return get(server, "/api/version").status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

// Besides the text, each option must leave no lock and no TessaroLauncher directory behind, which
// shows that it is handled before any state is created.
TEST_F(LauncherConsole, HelpAndVersionPrintAndEndBeforeAnythingStarts) {
  struct Case {
    const char* arg;
    std::vector<std::string> wanted;  // parts of standard output
  };
  const Case cases[] = {
      {"--help", {"用法：tessaro", "--server-only", "--multi", "--port N", "--help", "--version", "TESSARO_DATA_DIR",
                  ".tutorbundle"}},
      {"--version", {"Veltora 0.1.0\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Child launcher(launcher_binary(), options({c.arg}));
    auto status = launcher.wait(15);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    for (const std::string& part : c.wanted) EXPECT_NE(launcher.out().find(part), std::string::npos) << part;
    EXPECT_EQ(launcher.err(), "");
    EXPECT_FALSE(fs::exists(lock()));
    EXPECT_FALSE(fs::exists(home() / ".local" / "share" / "TessaroLauncher"));
  }
  // The loop only looks for parts of the output; here the version line must be all of it.
  Child version(launcher_binary(), options({"--version"}));
  ASSERT_TRUE(version.wait(15));
  EXPECT_EQ(version.out(), "Veltora 0.1.0\n");
}

TEST_F(LauncherConsole, SigtermAndSighupStopTheServerRemoveTheLockAndExitZero) {
  // Each signal gets a launcher of its own. The first must have released the lock by the time the
  // second starts, or the second would be refused and never become ready.
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Child launcher(launcher_binary(), options({"--server-only"}));
    ASSERT_TRUE(launcher.wait_for_output(READY_TAIL, 40)) << launcher.err();
    pid_t server = server_of(launcher.pid());
    ASSERT_NE(server, 0);
    // Seen while the launcher runs, so that its absence after the stop means it was removed and
    // not that it was never written.
    EXPECT_TRUE(fs::exists(port_file()));
    launcher.signal(sig);
    auto status = launcher.wait(15);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_FALSE(fs::exists(lock()));
    EXPECT_FALSE(fs::exists(port_file()));
    EXPECT_TRUE(eventually([&] { return process_gone(server); }, 5));
  }
}

TEST_F(LauncherConsole, ServerThatDiesIsRestartedOnTheSamePortThreeTimesAMinute) {
  Child launcher(launcher_binary(), options({"--server-only"}));
  ASSERT_TRUE(launcher.wait_for_output(READY_TAIL, 40)) << launcher.err();
  pid_t server = server_of(launcher.pid());
  ASSERT_NE(server, 0);
  const ServerAccess first = access_of(server);
  ASSERT_GT(first.port, 0);
  for (int restart = 1; restart <= 3; ++restart) {
    SCOPED_TRACE(restart);
    ::kill(server, SIGKILL);
    pid_t next = server_other_than(launcher.pid(), server, 15);
    ASSERT_NE(next, 0) << launcher.out();
    // The same address and token answer again: the window's cookie stays valid.
    const std::vector<std::string> args = process_args(next);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 3),
              (std::vector<std::string>{"--port", std::to_string(first.port)}));
    EXPECT_EQ(std::find(args.begin(), args.end(), "--port-file"), args.end());
    EXPECT_EQ(port_of(next), first.port);
    EXPECT_EQ(token_of(next), first.token);
    EXPECT_TRUE(eventually([&] { return answers(first); }, 15));
    server = next;
  }
  ::kill(server, SIGKILL);  // the fourth exit within the minute is final
  const std::string final_line = "本地服务多次意外退出，请关闭并重新打开 Veltora。\n";
  ASSERT_TRUE(launcher.wait_for_output(final_line, 15)) << launcher.out();
  EXPECT_EQ(server_other_than(launcher.pid(), server, 1), 0);
  std::string restarted;
  for (int i = 0; i < 3; ++i) restarted += "本地服务意外退出，正在重新启动……\n";
  EXPECT_TRUE(launcher.out().ends_with(READY_TAIL + restarted + final_line)) << launcher.out();
  launcher.signal(SIGINT);
  auto status = launcher.wait(15);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_FALSE(fs::exists(lock()));
}

TEST_F(LauncherConsole, FreshInstallationUnderXdgDataHomeKeepsDataAndStateThere) {
  ChildOptions o = options({"--server-only"});
  // No value means the variable is removed from the child's environment, so the location has to
  // come from XDG_DATA_HOME.
  o.env["TESSARO_DATA_DIR"] = std::nullopt;
  o.env["XDG_DATA_HOME"] = (root_ / "xdg").string();
  Child launcher(launcher_binary(), o);
  ASSERT_TRUE(launcher.wait_for_output(READY_TAIL, 40)) << launcher.err();
  EXPECT_TRUE(eventually([&] { return fs::exists(root_ / "xdg" / "Tessaro" / "tutor.db"); }, 10));
  EXPECT_TRUE(fs::is_directory(root_ / "xdg" / "TessaroLauncher"));
  // Nothing may be created in the default place under the home directory once XDG_DATA_HOME names
  // another.
  EXPECT_FALSE(fs::exists(home() / ".local" / "share"));
  launcher.signal(SIGINT);
  ASSERT_TRUE(launcher.wait(15));
}

// A bundle exported by a server of its own: what another installation would send.
fs::path export_bundle(const fs::path& dir, const std::string& name) {
  // This server lives until the function returns, so the export has to be fetched before then. The
  // file it leaves behind is independent of it.
  ServerProcess source;
  Json created = http_post_json(source.port(), "/api/courses", Json{{"name", name}, {"desc", ""}}).json();
  std::string id = created["id"].get<std::string>();
  std::string text;
  // Eight characters repeated 20 times make 160, or 480 bytes in UTF-8, which Base64 turns into
  // 640 characters for the JSON body.
  for (int i = 0; i < 20; ++i) text += "卷积与系统响应。";
  http_post_json(source.port(), "/api/courses/" + id + "/resources",
                 Json{{"filename", "教材.md"}, {"data", base64_encode(text)}});
  fs::path file = dir / (name + ".tutorbundle");
  // The unnamed stream is closed at the end of the statement, so the bundle is complete on disk
  // before its path is returned. Binary mode keeps the bytes unchanged.
  std::ofstream(file, std::ios::binary) << http_get(source.port(), "/api/courses/" + id + "/export").body;
  return file;
}

std::vector<std::string> course_names(const ServerAccess& server) {
  std::vector<std::string> names;
  Json list = get(server, "/api/courses").json();
  for (const Json& course : list["courses"]) names.push_back(course["name"]);
  return names;
}

TEST_F(LauncherConsole, BundleOnTheCommandLineIsImportedOrHandedToTheRunningLauncher) {
  fs::path first_bundle = export_bundle(root_, "信号与系统");
  fs::path second_bundle = export_bundle(root_, "控制理论");
  ChildOptions o = options({"--server-only", first_bundle.string()});
  o.cwd = root_;
  Child first(launcher_binary(), o);
  ASSERT_TRUE(first.wait_for_output("已导入课程包「信号与系统」：" + first_bundle.string() + "\n", 40))
      << first.out() << first.err();
  const ServerAccess server = access_of(server_of(first.pid()));
  auto names = course_names(server);
  EXPECT_NE(std::find(names.begin(), names.end(), "信号与系统"), names.end());

  // A second start with a bundle (given relative to its directory) hands it over and
  // ends quietly; the running launcher imports it.
  ChildOptions second_options = options({second_bundle.filename().string()});
  second_options.cwd = root_;
  Child second(launcher_binary(), second_options);
  auto status = second.wait(20);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(second.out(), "已将课程包交给正在运行的 Veltora：" + second_bundle.string() + "\n");
  EXPECT_TRUE(child_pids(second.pid()).empty());
  ASSERT_TRUE(first.wait_for_output("已导入课程包「控制理论」：" + second_bundle.string() + "\n", 20)) << first.out();
  names = course_names(server);
  EXPECT_NE(std::find(names.begin(), names.end(), "控制理论"), names.end());

  // A file that is not a bundle: reported, and the launcher runs on.
  std::ofstream(root_ / "notes.txt") << "not a bundle";
  Child third(launcher_binary(), options({(root_ / "notes.txt").string()}));
  ASSERT_TRUE(third.wait(20));
  EXPECT_TRUE(eventually([&] { return first.err().find("导入课程包失败：") != std::string::npos; }, 20)) << first.err();
  EXPECT_NE(first.err().find("notes.txt"), std::string::npos);
  EXPECT_TRUE(answers(server));

  first.signal(SIGINT);
  ASSERT_TRUE(first.wait(15));
  EXPECT_FALSE(fs::exists(port_file()));
}

// An older version's launcher keeps its lock and port file in the temporary directory: a
// start of this version counts its lock and hands a bundle over through its port file.
TEST_F(LauncherConsole, ALauncherWithItsFilesInTheOldPlaceStillCounts) {
  fs::path bundle = export_bundle(root_, "信号与系统");
  // The temporary directory, made private, serves as the runtime directory of the
  // "older" one.
  fs::permissions(root_ / "tmp", fs::perms::owner_all, fs::perm_options::replace);
  ChildOptions older_options = options({"--server-only"});
  older_options.env["XDG_RUNTIME_DIR"] = (root_ / "tmp").string();
  Child older(launcher_binary(), older_options);
  ASSERT_TRUE(older.wait_for_output(READY_TAIL, 40)) << older.out() << older.err();
  ASSERT_EQ(read_file(old_lock()), std::to_string(older.pid()));

  Child refused(launcher_binary(), options({"--server-only"}));
  ASSERT_TRUE(refused.wait(15));
  EXPECT_EQ(refused.out(), "已有另一个「Veltora」实例在运行，本窗口将退出。\n");
  EXPECT_FALSE(fs::exists(lock()));

  Child handing(launcher_binary(), options({bundle.string()}));
  ASSERT_TRUE(handing.wait(20));
  EXPECT_EQ(handing.out(), "已将课程包交给正在运行的 Veltora：" + bundle.string() + "\n");
  EXPECT_TRUE(older.wait_for_output("已导入课程包「信号与系统」：" + bundle.string() + "\n", 20)) << older.out();
  older.signal(SIGINT);
  ASSERT_TRUE(older.wait(15));
}

}  // namespace
}  // namespace tessaro::testing
