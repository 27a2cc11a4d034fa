#include "launcher/window.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "common/app_info.h"
#include "common/fd_io.h"
#include "launcher/data_dir.h"
#include "launcher/desktop_api.h"
#include "launcher/gtk_dialogs.h"
#include "launcher/instance_lock.h"
#include "launcher/interrupt.h"
#include "launcher/webview.h"

namespace tessaro::launcher {

namespace {

using Entry = int (*)(const WebviewConfig*);

// The window module's entry point, or the reason it cannot be had.
Entry load_webview(const std::filesystem::path& module_dir, std::string& reason) {
  if (!gui_available()) {
    reason = "没有可用的图形显示";
    return nullptr;
  }
  std::string path = (module_dir / WEBVIEW_MODULE_FILE).string();
  // Stays loaded for the rest of the process: the toolkit keeps threads of its own.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* error = dlerror();
    reason = error ? error : path;
    return nullptr;
  }
  auto entry = reinterpret_cast<Entry>(dlsym(module, WEBVIEW_ENTRY));
  if (!entry) reason = path + ": " + WEBVIEW_ENTRY + " missing";
  return entry;
}

// The window's icon by its theme name, as the desktop entry names it. The build tree's
// launcher keeps the PNGs drawn from the SVG beside itself, in a hicolor tree under icons/.
void set_window_icon(const std::filesystem::path& launcher_dir) {
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), (launcher_dir / "icons").c_str());
  gtk_window_set_default_icon_name("tessaro");
}

// The cookie store holds the page's session state: readable by its owner only. Made
// before WebKit opens it, since SQLite keeps the mode of an existing file (and gives its
// journal the same).
std::string private_cookie_file() {
  std::string path = (launcher_state_dir() / "cookies.sqlite").string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  return path;
}

// A page of our own that sends the browser on to `url`, in the folder only we can enter:
// handed the address itself, the browser and the program that starts it would carry the
// token on their command lines, which every local account can read in /proc. Nothing
// when it cannot be written.
std::optional<std::filesystem::path> write_opener(const std::string& url) {
  const std::filesystem::path page = instance_file(instance_dir(), ::getuid(), "html");
  remove_instance_file(page);
  int fd = ::open(page.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  const std::string html = "<!doctype html>\n<meta charset=\"utf-8\">\n<title>Veltora</title>\n"
                           "<meta http-equiv=\"refresh\" content=\"0; url=" + url + "\">\n"
                           "<script>location.replace(\"" + url + "\")</script>\n"
                           "<p><a href=\"" + url + "\">Veltora</a></p>\n";
  bool ok = write_all(fd, html);
  ok = ::close(fd) == 0 && ok;
  if (ok) return page;
  remove_instance_file(page);
  return std::nullopt;
}

void browser_fallback(const std::string& url, const std::string& reason, const WindowSettings& settings) {
  std::fprintf(stderr,
               "无法打开本地窗口：缺少窗口组件 WebKitGTK（%s）。\n"
               "开发环境中请安装 libwebkit2gtk-4.1-dev（scripts/setup 会安装）后重新构建；"
               "也可以用 --server-only 启动，再在浏览器中使用前端。\n",
               reason.c_str());
  // The token stays out of the session's log and out of every command line.
  std::string shown = url.substr(0, url.find('?'));
  const auto opener = write_opener(url);
  if (opener && open_in_browser("file://" + opener->string()))
    std::printf("已尝试用默认浏览器打开：%s\n", shown.c_str());
  std::fflush(stdout);
  try {
    for (;;) {
      sleep_unless_interrupted(0.25);
      if (settings.tick) settings.tick();
    }
  } catch (const Interrupted&) {
  }
  if (opener) remove_instance_file(*opener);
}

}  // namespace

WindowEnd open_window(const std::string& url, const WindowSettings& settings) {
  std::string reason;
  Entry entry = load_webview(settings.module_dir, reason);
  if (!entry) {
    browser_fallback(url, reason, settings);
    return WindowEnd::closed;
  }
  set_window_icon(settings.module_dir);
  DesktopApi api(run_save_dialog);
  void* window = nullptr;
  WebviewConfig config;
  config.url = url;
  config.title = APP_NAME;
  config.developer_extras = settings.developer_extras;
  config.cookie_file = private_cookie_file();
  config.tick = settings.tick;
  config.interrupt_fd = interrupt_fd();
  config.attach_window = [&](void* attached) {
    window = attached;
    api.set_window(attached);
  };
  config.save_file = [&](const std::string& filename, const std::string& b64) { return api.save_file(filename, b64); };
  config.choose_download = [&](const std::string& suggested) -> std::optional<std::string> {
    SaveDialogRequest request{window, user_downloads_dir(), suggested.empty() ? DEFAULT_EXPORT_NAME : suggested};
    auto paths = run_save_dialog(request);
    if (paths.empty()) return std::nullopt;
    return paths.front();
  };
  config.open_external = [](const std::string& uri) { open_in_browser(uri); };
  int end = entry(&config);
  if (end < 0) {
    browser_fallback(url, std::string(WEBVIEW_MODULE_FILE) + " 版本不符", settings);
    return WindowEnd::closed;
  }
  return end == static_cast<int>(WebviewEnd::interrupted) ? WindowEnd::interrupted : WindowEnd::closed;
}

}  // namespace tessaro::launcher
