// The launcher's console modes, run as a program: server-only start and Ctrl+C, the
// single-instance refusal, the command line's failures and the exit statuses.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/launcher/launcher_fixture.h"
#include "tests/support/http_client.h"

namespace fs = std::filesystem;

namespace tessaro::testing {
namespace {

constexpr const char* READY_TAIL = "（server-only 模式）按 Ctrl+C 停止。\n";

using LauncherConsole = LauncherSandbox;

TEST_F(LauncherConsole, ServerOnlyServesUntilCtrlC) {
  int port = free_port();
  ChildOptions o = options({"--server-only", "--port", std::to_string(port)});
  o.env["TESSARO_DATA_DIR"] = "  " + (root_ / "data").string() + " \t";  // blanks are trimmed
  Child launcher(launcher_binary(), o);
  ASSERT_TRUE(launcher.wait_for_output(READY_TAIL, 40)) << launcher.out() << launcher.err();

  EXPECT_EQ(read_file(lock()), std::to_string(launcher.pid()));
  pid_t server = server_of(launcher.pid());
  ASSERT_NE(server, 0);
  EXPECT_EQ(process_args(server),
            (std::vector<std::string>{server_binary().string(), "--port", std::to_string(port), "--host", "127.0.0.1",
                                      "--parent-pid", std::to_string(launcher.pid())}));
  // The development tree runs the server in the launcher's directory.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(server) + "/cwd"), launcher_binary().parent_path());
  EXPECT_EQ(http_get(port, "/api/version").status, 200);
  EXPECT_TRUE(fs::exists(root_ / "data" / "tutor.db"));

  launcher.signal(SIGINT);
  auto status = launcher.wait(15);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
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

  Child refused(launcher_binary(), options({"--server-only"}));
  auto status = refused.wait(15);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(refused.out(), "已有另一个「Veltora」实例在运行，本窗口将退出。\n");
  EXPECT_TRUE(child_pids(refused.pid()).empty());
  EXPECT_EQ(read_file(lock()), std::to_string(first.pid()));

  // --multi neither asks for the lock nor releases it.
  Child multi(launcher_binary(), options({"--multi", "--server-only"}));
  ASSERT_TRUE(multi.wait_for_output(READY_TAIL, 40)) << multi.err();
  multi.signal(SIGINT);
  ASSERT_TRUE(multi.wait(15));
  EXPECT_EQ(read_file(lock()), std::to_string(first.pid()));

  first.signal(SIGINT);
  ASSERT_TRUE(first.wait(15));
  EXPECT_FALSE(fs::exists(lock()));
}

TEST_F(LauncherConsole, LockIsDeletedNotTrashedWhileTheDeleteGuardIsActive) {
  // The lock lies directly in the temporary directory, which the guard leaves alone.
  ChildOptions o = options({"--server-only"});
  o.env["CORVANE_SESSION_ID"] = "launcher-test";
  Child launcher(launcher_binary(), o);
  ASSERT_TRUE(launcher.wait_for_output(READY_TAIL, 40)) << launcher.err();
  ASSERT_TRUE(fs::exists(lock()));
  launcher.signal(SIGINT);
  auto status = launcher.wait(15);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_FALSE(fs::exists(home() / ".local" / "share" / "Trash"));
  EXPECT_EQ(launcher.err(), "");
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
    EXPECT_EQ(launcher.out(), c.out);
    EXPECT_EQ(launcher.err(), c.err);
    EXPECT_EQ(fs::exists(lock()), c.lock_left);
  }
}

TEST_F(LauncherConsole, CtrlCWhileWaitingStopsTheServerAndEndsAsInterrupted) {
  // The server is told port 0 and the launcher polls port 0: never ready.
  Child launcher(launcher_binary(), options({"--server-only", "--port", "0"}));
  ASSERT_TRUE(launcher.wait_for_output("正在启动 Veltora 本地服务……\n", 20));
  pid_t server = server_of(launcher.pid());
  ASSERT_NE(server, 0);
  launcher.signal(SIGINT);
  auto status = launcher.wait(15);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_TRUE(eventually([&] { return process_gone(server); }, 5));
}

}  // namespace
}  // namespace tessaro::testing
