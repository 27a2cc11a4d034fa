// The launcher program in window mode, seen from outside through the X server: the first
// start's folder prompt, the window, the refusal box, and the browser fallback.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/x11_session.h"
#include "tests/support/http_client.h"

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace tessaro::testing {
namespace {

constexpr const char* PROMPT_TITLE = "选择数据存储目录（取消将使用默认位置）";

class LauncherWindow : public LauncherSandbox {
 protected:
  ChildOptions options(std::vector<std::string> args) const {
    ChildOptions o = LauncherSandbox::options(std::move(args));
    // In sanitizer builds the leak check at exit cannot cope with the web view's threads
    // (it crashes); the launcher's own code is leak-checked by the console tests.
    o.env["LSAN_OPTIONS"] = "detect_leaks=0";
    return o;
  }
};

TEST_F(LauncherWindow, FirstStartAsksForTheFolderThenShowsTheWindowUntilClosed) {
  ChildOptions o = options({});
  o.env["TESSARO_DATA_DIR"] = std::nullopt;  // no preference yet: the prompt comes
  Child launcher(launcher_binary(), o);

  auto prompt = wait_for_window(PROMPT_TITLE, 30, launcher.pid());
  ASSERT_TRUE(prompt) << launcher.err();
  request_close(prompt->id);  // closing the chooser is a cancel

  auto window = wait_for_window("Veltora", 40, launcher.pid());
  ASSERT_TRUE(window) << launcher.out() << launcher.err();
  EXPECT_EQ(window->width, 1280);
  EXPECT_EQ(window->height, 820);
  EXPECT_EQ(window->min_width, 960);
  EXPECT_EQ(window->min_height, 640);
  EXPECT_EQ(read_file(preference()), "");  // the cancel is remembered: default from now on
  struct stat cookies {};
  ASSERT_EQ(::stat((preference().parent_path() / "cookies.sqlite").c_str(), &cookies), 0);
  EXPECT_EQ(cookies.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(lock()), std::to_string(launcher.pid()));
  pid_t server = server_of(launcher.pid());
  ASSERT_NE(server, 0);
  const ServerAccess access = access_of(server);
  EXPECT_EQ(get(access, "/api/version").status, 200);
  // The server's own default, since no folder was chosen.
  EXPECT_TRUE(fs::exists(home() / ".local" / "share" / "Tessaro" / "tutor.db"));

  request_close(window->id);
  auto status = launcher.wait(20);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  // The window's output ends up in the session's log: the token is not in it.
  EXPECT_EQ(launcher.out(), "正在启动 Veltora 本地服务……\n本地服务已就绪：http://127.0.0.1:" +
                                std::to_string(access.port) + "/\n");
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_TRUE(eventually([&] { return process_gone(server); }, 10));
}

TEST_F(LauncherWindow, SavedFolderIsUsedWithoutPromptAndCtrlCEndsAsInterrupted) {
  fs::create_directories(preference().parent_path());
  std::ofstream(preference(), std::ios::binary) << "\xEF\xBB\xBF" << (root_ / "chosen").string() << "\n";
  ChildOptions o = options({});
  o.env["TESSARO_DATA_DIR"] = std::nullopt;
  Child launcher(launcher_binary(), o);
  auto window = wait_for_window("Veltora", 40, launcher.pid());
  ASSERT_TRUE(window) << launcher.err();
  EXPECT_FALSE(wait_for_window(PROMPT_TITLE, 0));
  EXPECT_TRUE(launcher.out().starts_with("数据存储目录：" + (root_ / "chosen").string() + "\n"));
  pid_t server = server_of(launcher.pid());
  ASSERT_NE(server, 0);
  EXPECT_TRUE(eventually([&] { return fs::exists(root_ / "chosen" / "tutor.db"); }, 10));

  launcher.signal(SIGINT);
  auto status = launcher.wait(20);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_TRUE(eventually([&] { return process_gone(server); }, 10));
}

TEST_F(LauncherWindow, SecondInstanceShowsAWarningBox) {
  Child first(launcher_binary(), options({"--server-only"}));
  ASSERT_TRUE(first.wait_for_output("按 Ctrl+C 停止。\n", 40)) << first.err();

  Child second(launcher_binary(), options({}));
  auto box = wait_for_window("Veltora", 30, second.pid());
  ASSERT_TRUE(box) << second.err();
  EXPECT_EQ(second.out(), "已有另一个「Veltora」实例在运行，本窗口将退出。\n");
  EXPECT_FALSE(second.wait(0));  // it waits for the learner
  request_close(box->id);
  auto status = second.wait(20);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(read_file(lock()), std::to_string(first.pid()));
  first.signal(SIGINT);
  ASSERT_TRUE(first.wait(15));
}

// A default browser for x-scheme-handler/http that only notes the address it was given.
fs::path install_fake_browser(const fs::path& home) {
  fs::path script = home / "fake-browser";
  fs::path opened = home / "opened";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\ntext/html=fake-browser.desktop\n";
  fs::create_directories(home / ".local" / "share" / "applications");
  std::ofstream(home / ".local" / "share" / "applications" / "fake-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;text/html;\n";
  return opened;
}

TEST_F(LauncherWindow, BrowserFallbackWithoutDisplayOrWindowModule) {
  // A copy of the launcher in a directory of its own finds no window module beside it.
  fs::path lone = root_ / "lone";
  fs::create_directories(lone);
  fs::copy_file(launcher_binary(), lone / "tessaro");
  struct Case {
    const char* name;
    fs::path binary;
    bool display;
  };
  const Case cases[] = {{"no display", launcher_binary(), false}, {"no window module", lone / "tessaro", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path opened = install_fake_browser(home());
    fs::remove(opened);
    ChildOptions o = options({});
    if (!c.display) {
      o.env["DISPLAY"] = std::nullopt;
      o.env["TESSARO_DATA_DIR"] = std::nullopt;  // the folder would be asked, were there a display
    }
    Child launcher(c.binary, o);
    ASSERT_TRUE(launcher.wait_for_output("已尝试用默认浏览器打开：", 40)) << launcher.out() << launcher.err();
    pid_t server = server_of(launcher.pid());
    ASSERT_NE(server, 0);
    // The browser gets a page of ours, readable by us only, that sends it to the address
    // that hands it the cookie: the token is on no command line. The console shows only
    // the bare address.
    std::string url = "http://127.0.0.1:" + std::to_string(port_of(server)) + "/";
    std::string with_token = url + "?token=" + token_of(server);
    const fs::path opener = lock().parent_path() / ("tessaro-desktop-" + std::to_string(::getuid()) + ".html");
    // (As a file:// address; the desktop may hand a local file to the browser as its path.)
    EXPECT_TRUE(eventually([&] {
      const std::string got = read_file(opened);
      return got == "file://" + opener.string() + "\n" || got == opener.string() + "\n";
    }, 10)) << read_file(opened);
    EXPECT_EQ(read_file(opened).find("token"), std::string::npos);
    EXPECT_NE(read_file(opener).find("location.replace(\"" + with_token + "\")"), std::string::npos) << read_file(opener);
    EXPECT_EQ(fs::status(opener).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(launcher.err().find("WebKitGTK"), std::string::npos) << launcher.err();
    EXPECT_NE(launcher.err().find("--server-only"), std::string::npos);
    EXPECT_FALSE(wait_for_window("Veltora", 0, launcher.pid()));

    // The fallback idles until Ctrl+C, then ends normally.
    launcher.signal(SIGINT);
    auto status = launcher.wait(20);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(launcher.out().ends_with("本地服务已就绪：" + url + "\n已尝试用默认浏览器打开：" + url + "\n"))
        << launcher.out();
    EXPECT_FALSE(fs::exists(lock()));
    EXPECT_FALSE(fs::exists(opener));
    EXPECT_TRUE(eventually([&] { return process_gone(server); }, 10));
    // No chooser was shown, so nothing was answered: the next start with a display asks.
    EXPECT_FALSE(fs::exists(preference()));
  }
}

}  // namespace
}  // namespace tessaro::testing

namespace tessaro::testing {
namespace {

using LauncherWindowMore = LauncherWindow;

TEST_F(LauncherWindowMore, UnusableSavedFolderIsReportedAndAskedAgain) {
  const fs::path gone = root_ / "media" / "usb" / "Tessaro";  // a drive that is not mounted
  fs::create_directories(preference().parent_path());
  std::ofstream(preference(), std::ios::binary) << gone.string();
  ChildOptions o = options({});
  o.env["TESSARO_DATA_DIR"] = std::nullopt;
  Child launcher(launcher_binary(), o);

  auto box = wait_for_window("Veltora", 30, launcher.pid());
  ASSERT_TRUE(box) << launcher.err();
  EXPECT_LT(box->width, 1280);  // the warning, not the window
  EXPECT_TRUE(launcher.wait_for_output("无法使用已保存的数据目录：" + gone.string() + "\n", 5)) << launcher.out();
  EXPECT_TRUE(save_screenshot(box->id, "launcher-data-folder-warning"));
  request_close(box->id);

  auto prompt = wait_for_window(PROMPT_TITLE, 30, launcher.pid());
  ASSERT_TRUE(prompt) << launcher.err();
  request_close(prompt->id);  // cancel: the default, for this start only

  auto window = wait_for_window("Veltora", 40, launcher.pid());
  ASSERT_TRUE(window) << launcher.out() << launcher.err();
  EXPECT_EQ(window->width, 1280);
  EXPECT_TRUE(eventually([&] { return fs::exists(home() / ".local" / "share" / "Tessaro" / "tutor.db"); }, 10));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(read_file(preference()), gone.string());  // tried again next time
  EXPECT_EQ(launcher.out().find("数据存储目录："), std::string::npos);

  // A stop request from the session ends the launcher as closing the window does.
  pid_t server = server_of(launcher.pid());
  launcher.signal(SIGTERM);
  auto status = launcher.wait(20);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_TRUE(eventually([&] { return process_gone(server); }, 10));
}

TEST_F(LauncherWindowMore, BundleOpenedWhileTheWindowRunsIsImportedThere) {
  Child first(launcher_binary(), options({}));
  auto window = wait_for_window("Veltora", 40, first.pid());
  ASSERT_TRUE(window) << first.err();
  const ServerAccess server = access_of(server_of(first.pid()));

  // A bundle from another installation: exported here, then the course is deleted.
  Json created = post_json(server, "/api/courses", Json{{"name", "控制理论"}, {"desc", ""}}).json();
  std::string id = created["id"].get<std::string>();
  fs::path bundle = root_ / "控制理论.tutorbundle";
  std::ofstream(bundle, std::ios::binary) << get(server, "/api/courses/" + id + "/export").body;
  request(server, "DELETE", "/api/courses/" + id);

  Child second(launcher_binary(), options({bundle.string()}));
  auto status = second.wait(20);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(second.out(), "已将课程包交给正在运行的 Veltora：" + bundle.string() + "\n");
  EXPECT_FALSE(wait_for_window("Veltora", 0, second.pid()));  // no warning box
  ASSERT_TRUE(first.wait_for_output("已导入课程包「控制理论」：" + bundle.string() + "\n", 20)) << first.out();
  Json courses = get(server, "/api/courses").json();
  bool found = false;
  for (const Json& course : courses["courses"]) found = found || course["name"] == "控制理论";
  EXPECT_TRUE(found);
  // The page goes to the course; give it its frames before the picture.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(save_screenshot(window->id, "launcher-imported-bundle"));

  request_close(window->id);
  ASSERT_TRUE(first.wait(20));
  EXPECT_FALSE(fs::exists(port_file()));
}

TEST_F(LauncherWindowMore, ServerKilledUnderTheWindowComesBackOnTheSamePort) {
  Child launcher(launcher_binary(), options({}));
  auto window = wait_for_window("Veltora", 40, launcher.pid());
  ASSERT_TRUE(window) << launcher.err();
  pid_t server = server_of(launcher.pid());
  const ServerAccess access = access_of(server);
  ::kill(server, SIGKILL);
  pid_t next = server_other_than(launcher.pid(), server, 15);
  ASSERT_NE(next, 0) << launcher.out();
  EXPECT_EQ(port_of(next), access.port);
  EXPECT_EQ(token_of(next), access.token);  // the window's cookie stays valid
  EXPECT_TRUE(eventually(
      [&] {
        try {
          return get(access, "/api/version").status == 200;
        } catch (const std::exception&) {
          return false;
        }
      },
      15));
  EXPECT_TRUE(launcher.wait_for_output("本地服务意外退出，正在重新启动……\n", 5)) << launcher.out();
  request_close(window->id);
  auto status = launcher.wait(20);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(eventually([&] { return process_gone(next); }, 10));
}

}  // namespace
}  // namespace tessaro::testing
