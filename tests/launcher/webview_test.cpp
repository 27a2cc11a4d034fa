// The desktop window in this process, on the real server's front end, under Xvfb: the
// page's bridge, navigation confinement, downloads, and how the window ends.
#include "launcher/webview.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>

#include "common/access_token.h"
#include "common/base64.h"
#include "launcher/desktop_api.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/launcher/x11_session.h"
#include "tests/support/http_client.h"

// From gdk/gdkx.h, whose X11 macros (None, ...) break gtest's headers.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace fs = std::filesystem;

namespace tessaro::testing {
namespace {

using launcher::DesktopApi;
using launcher::SaveDialogRequest;
using launcher::WebviewConfig;
using launcher::WebviewEnd;

// The result of one script run in the page: its value as text, or its failure.
struct JsOutcome {
  bool ok = false;
  bool is_null = false;
  std::string text;
};

JsOutcome run_js(WebKitWebView* view, const std::string& body, GVariant* args = nullptr) {
  struct State {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    bool done = false;
    JsOutcome outcome;
  };
  auto* state = new State;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, args, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          s->outcome.ok = true;
          s->outcome.is_null = jsc_value_is_null(value) || jsc_value_is_undefined(value);
          char* text = jsc_value_to_string(value);
          s->outcome.text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        } else {
          s->outcome.text = error ? error->message : "";
          g_clear_error(&error);
        }
        s->done = true;
        g_main_loop_quit(s->loop);
      },
      state);
  // A script that never settles must not hang the test.
  guint timer = g_timeout_add_seconds(
      20,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state->loop);
  g_main_loop_run(state->loop);
  if (!state->done) return {false, false, "timed out"};  // state stays for the late callback
  g_source_remove(timer);
  JsOutcome outcome = state->outcome;
  g_main_loop_unref(state->loop);
  delete state;
  return outcome;
}

GVariant* js_args(std::initializer_list<std::pair<const char*, std::string>> values) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : values) g_variant_builder_add(&builder, "{sv}", name, g_variant_new_string(value.c_str()));
  return g_variant_builder_end(&builder);
}

// Runs the loop until `condition` holds or `seconds` pass.
template <typename F>
bool spin_until(F condition, double seconds) {
  gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  while (!condition() && g_get_monotonic_time() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return condition();
}

// Runs `step` from the loop, outside the signal that asked for it.
void later(std::function<void()> step) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(step)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class WebviewEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = std::make_unique<Xvfb>();
    if (geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override { xvfb_.reset(); }

 private:
  std::unique_ptr<Xvfb> xvfb_;
};
// One display for the whole binary: GTK keeps its connection until the process ends.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new WebviewEnvironment);

class Webview : public LauncherSandbox {
 protected:
  void SetUp() override {
    LauncherSandbox::SetUp();
    old_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home().c_str(), 1);
    server_ = std::make_unique<ServerProcess>();
    url_ = "http://127.0.0.1:" + std::to_string(server_->port()) + "/";
    // As the launcher opens it: the token's address, answered with the cookie and "/".
    start_url_ = tokenised_url(server_->port(), kTestToken);
  }
  void TearDown() override {
    server_.reset();
    setenv("HOME", old_home_.c_str(), 1);
    LauncherSandbox::TearDown();
  }
  WebviewConfig config() {
    WebviewConfig c;
    c.url = start_url_;
    c.title = "Veltora";
    c.open_external = [this](const std::string& uri) { external_.push_back(uri); };
    return c;
  }
  // run_webview, with the window closed (and the test failed) should it hang.
  WebviewEnd run(WebviewConfig c) {
    GtkWidget* window = nullptr;
    auto attach = c.attach_window;
    c.attach_window = [&](void* w) {
      window = static_cast<GtkWidget*>(w);
      if (attach) attach(w);
    };
    struct Guard {
      GtkWidget** window;
    } guard{&window};
    guint timer = g_timeout_add_seconds(
        60,
        [](gpointer data) -> gboolean {
          ADD_FAILURE() << "the window test did not finish";
          if (GtkWidget* w = *static_cast<Guard*>(data)->window) gtk_window_close(GTK_WINDOW(w));
          return G_SOURCE_CONTINUE;
        },
        &guard);
    WebviewEnd end = launcher::run_webview(c);
    g_source_remove(timer);
    return end;
  }

  std::unique_ptr<ServerProcess> server_;
  std::string url_, start_url_, old_home_;
  std::vector<std::string> external_;
};

TEST_F(Webview, BridgeSavesThroughTheDialogAndNothingElse) {
  fs::path target = root_ / "saved" / "导出.bin";
  fs::create_directories(target.parent_path());
  std::vector<SaveDialogRequest> asked;
  std::vector<std::string> answer = {target.string()};
  DesktopApi api([&](const SaveDialogRequest& request) {
    asked.push_back(request);
    return answer;
  });
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 37) & 0xFF);

  std::vector<std::string> loaded;
  bool checked = false;
  WebviewConfig c = config();
  c.attach_window = [&](void* window) { api.set_window(window); };
  c.save_file = [&](const std::string& name, const std::string& b64) { return api.save_file(name, b64); };
  c.on_loaded = [&](void* window, void* web_view) {
    loaded.push_back(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(web_view)));
    if (loaded.size() > 1) {
      gtk_window_close(GTK_WINDOW(window));
      return;
    }
    later([&, web_view] {
      auto* view = WEBKIT_WEB_VIEW(web_view);
      // The front end is showing, and the bridge is there and cannot be replaced.
      JsOutcome shown = run_js(view,
                               "for (let i = 0; i < 200 && !document.body.innerText.trim(); i++)"
                               "  await new Promise(r => setTimeout(r, 50));"
                               "return document.title + '|' + (document.body.innerText.trim().length > 0)");
      EXPECT_TRUE(shown.ok);
      EXPECT_EQ(shown.text, "Veltora|true");
      JsOutcome frozen = run_js(view, "window.tessaroDesktop = null; return typeof window.tessaroDesktop.save_file");
      EXPECT_EQ(frozen.text, "function");

      JsOutcome saved = run_js(view, "return await window.tessaroDesktop.save_file(name, data)",
                               js_args({{"name", "导出.bin"}, {"data", base64_encode(bytes)}}));
      EXPECT_TRUE(saved.ok) << saved.text;
      EXPECT_EQ(saved.text, target.string());
      EXPECT_EQ(read_file(target), bytes);
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].suggested_name, "导出.bin");
      EXPECT_EQ(asked[0].folder, home() / "Downloads");
      EXPECT_NE(asked[0].window, nullptr);

      answer.clear();  // the learner cancels
      JsOutcome cancelled = run_js(view, "return await window.tessaroDesktop.save_file('', 'eA==')");
      EXPECT_TRUE(cancelled.ok && cancelled.is_null) << cancelled.text;
      EXPECT_EQ(asked.back().suggested_name, "export.bin");

      // Only save_file with text arguments gets through; the dialog is never asked.
      size_t asked_before = asked.size();
      for (const char* call : {"await window.tessaroDesktop.save_file(1, 2)",
                               "await window.tessaroDesktop.save_file('a.txt', {})",
                               "await window.webkit.messageHandlers.tessaroDesktop.postMessage({op: 'remove', "
                               "args: ['/']})",
                               "await window.webkit.messageHandlers.tessaroDesktop.postMessage('save_file')"}) {
        SCOPED_TRACE(call);
        JsOutcome refused = run_js(view, std::string("try { ") + call + "; return 'accepted'; } catch (e) { return 'refused'; }");
        EXPECT_EQ(refused.text, "refused");
      }
      EXPECT_EQ(asked.size(), asked_before);

      // Another origin never loads in the window, nor in a new one. A navigation the
      // learner asked for (a script run from here counts as a gesture) goes to the
      // default browser instead.
      JsOutcome popup = run_js(view, "return window.open('https://example.org/popup') === null");
      EXPECT_EQ(popup.text, "true");
      run_js(view, "location.href = 'https://example.org/clicked';");
      EXPECT_TRUE(spin_until([&] { return !external_.empty(); }, 10));
      // What the page attempts on its own later (a timer long after any gesture) is dropped.
      run_js(view, "setTimeout(() => { location.href = 'https://example.org/timer';"
                   " setTimeout(() => { location.href = '/?second'; }, 100); }, 1500);");
      checked = true;
    });
  };
  EXPECT_EQ(run(c), WebviewEnd::closed);
  EXPECT_TRUE(checked);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0], url_);  // the redirect was followed within the origin
  EXPECT_EQ(loaded[1], url_ + "?second");
  EXPECT_EQ(external_, std::vector<std::string>{"https://example.org/clicked"});
}

TEST_F(Webview, PageDownloadsGoWhereTheLearnerChooses) {
  fs::path target = root_ / "notes.md";
  std::string suggested;
  WebviewConfig c = config();
  c.choose_download = [&](const std::string& name) -> std::optional<std::string> {
    suggested = name;
    return target.string();
  };
  c.on_loaded = [&](void* window, void* web_view) {
    later([&, window, web_view] {
      run_js(WEBKIT_WEB_VIEW(web_view),
             "const a = document.createElement('a');"
             "a.href = URL.createObjectURL(new Blob(['# 笔记\\n'], {type: 'text/markdown'}));"
             "a.download = 'notes.md'; document.body.appendChild(a); a.click();");
      EXPECT_TRUE(spin_until([&] { return read_file(target) == "# 笔记\n"; }, 20));
      gtk_window_close(GTK_WINDOW(window));
    });
  };
  EXPECT_EQ(run(c), WebviewEnd::closed);
  EXPECT_EQ(suggested, "notes.md");
}

// The window's XID, for screenshots.
unsigned long xid(void* window) { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))); }

// A screenshot of what the window shows now: the page's next frames are drawn and the
// toolkit has put them on the screen (it draws from its loop, after the page).
void shot(void* window, WebKitWebView* view, const std::string& name) {
  run_js(view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;");
  spin_until([] { return false; }, 0.5);
  EXPECT_TRUE(save_screenshot(xid(window), name)) << name;
}

// Waits in the page until `condition` (a script expression) holds; gives whether it did.
bool page_until(WebKitWebView* view, const std::string& condition) {
  JsOutcome outcome = run_js(view, "for (let i = 0; i < 300; i++) { if (" + condition +
                                       ") return true; await new Promise(r => setTimeout(r, 50)); } return false;");
  return outcome.ok && outcome.text == "true";
}

TEST_F(Webview, NoticesReachThePageServerLossAndReturnReloadTheView) {
  Json course = http_post_json(server_->port(), "/api/courses", Json{{"name", "信号与系统"}, {"desc", ""}}).json();
  const std::string id = course["id"].get<std::string>();
  // Queued before the page exists: held until it has loaded.
  std::vector<std::string> notices = {
      R"({"imported": {"id": ")" + id + R"(", "name": "信号与系统", "chunks": 0}})"};
  int presented = 0;
  bool checked = false;
  WebviewConfig c = config();
  c.tick_ms = 50;
  c.tick = [&] {
    launcher::WindowTick tick;
    tick.notices.swap(notices);
    tick.present = !tick.notices.empty() && tick.notices[0].find("imported") != std::string::npos;
    presented += tick.present;
    return tick;
  };
  c.on_loaded = [&](void* window, void* web_view) {
    if (checked) return;
    later([&, window, web_view] {
      auto* view = WEBKIT_WEB_VIEW(web_view);
      // The imported course is shown, with the toast that names it.
      EXPECT_TRUE(page_until(view, "location.hash === '#/course/" + id + "/resources'"));
      EXPECT_TRUE(page_until(view, "document.querySelector('.toast') && "
                                   "document.querySelector('.toast').textContent.includes('已导入课程「信号与系统」')"));
      shot(window, view, "window-imported-bundle");

      // The server dies; the launcher says it restarts it.
      run_js(view, "document.querySelector('main#view').dataset.before = '1'; return 1;");
      const int port = server_->port();
      const fs::path data = server_->data_dir();
      server_->kill_now();
      notices.push_back(R"({"server": "restarting"})");
      EXPECT_TRUE(page_until(view, "document.querySelector('#connection-notice') && "
                                   "document.querySelector('#connection-notice').textContent === "
                                   "'与本地服务的连接已断开，正在重新连接…'"));
      shot(window, view, "window-reconnecting");

      // Back on the same port: the notice goes and the view is built afresh.
      ServerOptions again;
      again.port = port;
      again.data_dir = data;
      auto restarted = std::make_unique<ServerProcess>(again);
      EXPECT_TRUE(page_until(view, "!document.querySelector('#connection-notice') && "
                                   "!document.querySelector('main#view').dataset.before && "
                                   "document.querySelector('.course-head')"));

      // Given up: the last word, and no more asking.
      notices.push_back(R"({"server": "gave-up"})");
      EXPECT_TRUE(page_until(view, "document.querySelector('#connection-notice') && "
                                   "document.querySelector('#connection-notice').textContent === "
                                   "'本地服务多次意外退出，请关闭并重新打开 Veltora。'"));
      shot(window, view, "window-server-gave-up");
      server_ = std::move(restarted);
      checked = true;
      gtk_window_close(GTK_WINDOW(window));
    });
  };
  EXPECT_EQ(run(c), WebviewEnd::closed);
  EXPECT_TRUE(checked);
  EXPECT_EQ(presented, 1);
}

TEST_F(Webview, CtrlCClosesTheWindow) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  WebviewConfig c = config();
  c.interrupt_fd = fds[0];
  c.on_loaded = [&](void*, void*) { ASSERT_EQ(write(fds[1], "x", 1), 1); };
  EXPECT_EQ(run(c), WebviewEnd::interrupted);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace tessaro::testing
