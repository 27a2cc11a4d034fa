/*
 * Shows the front end in a GTK window with a WebKit view and runs the main loop until the window
 * is destroyed, by the user or by an interrupt. The shared state is one Window on run_webview's
 * stack, which the callbacks reach through their data pointer, so run_webview detaches sources and
 * handlers before it returns. Save requests from the page are queued and answered from idle
 * callbacks, while navigation is checked against the start URL's origin. A periodic tick brings in
 * notices, which are held until the page has loaded.
 */
#include "launcher/webview.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <list>
#include <memory>
#include <vector>

namespace tessaro::launcher {

namespace {

// Defines window.tessaroDesktop over the script message handler. Only text reaches the
// launcher: the native side refuses anything but save_file with two strings.
constexpr const char* BRIDGE_SCRIPT = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tessaroDesktop;
  if (!handler || window.tessaroDesktop) return;
  const api = Object.freeze({
    save_file(filename, base64) {
      return handler.postMessage({op: "save_file", args: [filename == null ? "" : filename, base64]});
    },
  });
  Object.defineProperty(window, "tessaroDesktop", {value: api, writable: false, configurable: false});
})();)JS";

// Lets unique_ptr give back one GObject reference; it suits getters that hand the caller a
// reference of its own.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

struct Origin {
  std::string scheme, host;
  // -1 when the URI names no port, as g_uri_get_port reports it.
  int port = -1;
};

std::optional<Origin> parse_origin(const char* uri) {
  if (!uri) return std::nullopt;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::nullopt;
  Origin origin;
  origin.scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  origin.host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  origin.port = g_uri_get_port(parsed);
  g_uri_unref(parsed);
  return origin;
}

struct Window;

// A save_file call waiting for its turn on the toolkit's loop.
struct PendingSave {
  Window* owner = nullptr;
  // This reference and the one in `context` belong to the entry and are released by finish_save.
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::string filename, b64;
  // Id of the idle source that will run this call, or 0 once it has begun; cleanup uses it to tell
  // whether there is still a source to remove.
  guint source = 0;
};

struct Window {
  // Held by reference, so the config must outlive the window. run_webview initialises this struct
  // by position, so the order of the members matters.
  const WebviewConfig& config;
  Origin origin;
  // Null before creation and again after on_destroy; the callbacks check it before touching the
  // widget.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool interrupted = false;
  guint interrupt_source = 0;
  guint tick_source = 0;
  bool loaded = false;
  std::vector<std::string> notices;  // waiting for the page to load
  // A list because each idle callback holds the address of its entry; adding or removing others
  // must not move it.
  std::list<PendingSave> pending;

  // A URI that is null or cannot be parsed counts as outside.
  bool inside(const char* uri) const {
    auto other = parse_origin(uri);
    return other && other->scheme == origin.scheme && other->host == origin.host && other->port == origin.port;
  }
  // Where the view may go: the front end's origin, its blob: URLs (downloads the page
  // builds itself) and empty frames.
  bool may_navigate(const char* uri) const {
    if (!uri) return false;
    if (std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0) return true;
    if (g_str_has_prefix(uri, "blob:")) return inside(uri + 5);
    return inside(uri);
  }
};

// Limits what is handed to the default browser: other schemes, such as file: or mailto:, do not
// pass.
bool is_web_link(const char* uri) {
  return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"));
}

// Answers the page with the path, or with null when there is none, then drops the references taken
// in on_bridge_message. It must run exactly once for each entry, either from run_pending_save or
// from the cleanup in run_webview.
void finish_save(PendingSave& call, const std::optional<std::string>& path) {
  JSCValue* value = path ? jsc_value_new_string(call.context, path->c_str()) : jsc_value_new_null(call.context);
  webkit_script_message_reply_return_value(call.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(call.reply);
  g_object_unref(call.context);
}

gboolean run_pending_save(gpointer data) {
  auto* call = static_cast<PendingSave*>(data);
  Window* win = call->owner;
  // Cleared before the callback runs, because this source removes itself on return and the cleanup
  // must not remove it a second time.
  call->source = 0;
  std::optional<std::string> path;
  try {
    if (win->config.save_file) path = win->config.save_file(call->filename, call->b64);
  } catch (...) {
    path.reset();
  }
  finish_save(*call, path);
  // Finds the entry by address and destroys it, so `call` must not be used after this line.
  win->pending.remove_if([call](const PendingSave& p) { return &p == call; });
  return G_SOURCE_REMOVE;
}

// Accepts real strings only: a number or a missing property gives nothing instead of being
// converted to text. The C string is allocated for the caller and is freed after copying.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  Ref<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  char* text = jsc_value_to_string(value.get());
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

std::optional<std::string> string_at(JSCValue* array, guint index) {
  Ref<JSCValue> value(jsc_value_object_get_property_at_index(array, index));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  char* text = jsc_value_to_string(value.get());
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

// Checks the page and the shape of the message, then either rejects the call at once or queues it
// for a later answer. Returning TRUE tells WebKit that the reply is taken care of in both cases.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* win = static_cast<Window*>(data);
  // Tested for each message against the view's current address, since the view can have moved on
  // since the bridge was injected.
  if (!win->inside(webkit_web_view_get_uri(win->view))) {
    webkit_script_message_reply_return_error_message(reply, "bridge not available on this page");
    return TRUE;
  }
  std::optional<std::string> filename, b64;
  // Any mismatch in the operation, the array, its length or the element types leaves at least one
  // string unset, so the single check below covers them all. {op: "save_file", args: ["a.txt",
  // "aGk="]} passes; a third argument makes it fail.
  if (jsc_value_is_object(value) && string_property(value, "op") == "save_file") {
    Ref<JSCValue> args(jsc_value_object_get_property(value, "args"));
    if (args && jsc_value_is_array(args.get())) {
      Ref<JSCValue> length(jsc_value_object_get_property(args.get(), "length"));
      if (length && jsc_value_to_int32(length.get()) == 2) {
        filename = string_at(args.get(), 0);
        b64 = string_at(args.get(), 1);
      }
    }
  }
  if (!filename || !b64) {
    webkit_script_message_reply_return_error_message(reply, "save_file(filename, base64) takes two strings");
    return TRUE;
  }
  // The dialog runs from the loop, not inside the message's delivery.
  PendingSave& call = win->pending.emplace_back();
  call.owner = win;
  // The reply is answered after this handler has returned, so it needs a reference of its own; so
  // does the context, which is needed to build the result value.
  call.reply = webkit_script_message_reply_ref(reply);
  call.context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  call.filename = std::move(*filename);
  call.b64 = std::move(*b64);
  // Passes the address of the list entry, which stays valid until run_pending_save or the final
  // cleanup erases it.
  call.source = g_idle_add(run_pending_save, &call);
  return TRUE;
}

// Returning TRUE means the decision was made here; FALSE leaves it to WebKit's default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* win = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    // There may be no headers at all, for instance when the response did not come over HTTP.
    const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    // Compares the first ten characters without regard to case, so "Attachment; filename=a.txt"
    // matches as well.
    bool attachment = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
    // A type the view cannot display is downloaded even when the server did not mark it as an
    // attachment.
    if (attachment || !webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }
  // The cast relies on responses having returned above: the two remaining decision types,
  // navigation and new window, share this class.
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The type test comes first, so a request for a new window goes on to the code below even when
  // its address is within the origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && win->may_navigate(uri)) return FALSE;
  // Elsewhere (and every new window): not in this view. A link the learner clicked
  // opens in the default browser; anything the page attempts on its own is dropped.
  webkit_policy_decision_ignore(decision);
  if (is_web_link(uri) && webkit_navigation_action_is_user_gesture(action) && win->config.open_external) {
    win->config.open_external(uri);
  }
  return TRUE;
}

// Asks the config where to store the file. Without a callback, or with an exception or an empty
// answer, the download is cancelled. TRUE tells WebKit that the destination has been dealt with
// here.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* win = static_cast<Window*>(data);
  std::optional<std::string> path;
  try {
    if (win->config.choose_download) path = win->config.choose_download(suggested ? suggested : "");
  } catch (...) {
    path.reset();
  }
  if (!path || path->empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  char* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  // g_filename_to_uri accepts absolute paths only, so a relative one ends in a cancelled download
  // too.
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The save dialog has already asked about replacing the file.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* win = static_cast<Window*>(data);
  // The signal belongs to the web context, which other views may share, so downloads that did not
  // start in this view are left alone.
  if (webkit_download_get_web_view(download) != win->view) return;
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), win);
}

// Does nothing until the page has loaded; the notices stay queued and on_load_changed calls this
// again.
void deliver_notices(Window& win) {
  if (!win.loaded) return;
  // Each notice is pasted into the script unquoted, so it must already be a JavaScript expression
  // such as JSON text. The page tries again every 50 ms up to 600 times, about 30 s, and then
  // drops the notice.
  for (const std::string& notice : win.notices) {
    // The page's modules may still be loading after the load event (they wait for the
    // libraries): the notice waits in the page until they listen.
    std::string script = std::string("(function deliver(detail, tries) {"
                                     " if (window.") + NOTICES_READY + ") window.dispatchEvent(new CustomEvent('" +
                         NOTICE_EVENT + "', {detail}));"
                         " else if (tries < 600) setTimeout(() => deliver(detail, tries + 1), 50);"
                         " })(" + notice + ", 0);";
    webkit_web_view_evaluate_javascript(win.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  win.notices.clear();
}

gboolean on_tick(gpointer data) {
  auto* win = static_cast<Window*>(data);
  WindowTick tick;
  try {
    tick = win->config.tick();
  } catch (...) {
    // A tick that throws is skipped, but the timer keeps running and the next one is tried as
    // usual.
    return G_SOURCE_CONTINUE;
  }
  for (std::string& notice : tick.notices) win->notices.push_back(std::move(notice));
  deliver_notices(*win);
  if (tick.present && win->window) gtk_window_present(GTK_WINDOW(win->window));
  return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* win = static_cast<Window*>(data);
  // A new load makes notices wait again; otherwise they would be sent into a page that is being
  // replaced.
  if (event == WEBKIT_LOAD_STARTED) win->loaded = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  win->loaded = true;
  deliver_notices(*win);
  // Runs after every finished load, including reloads, not just the first.
  if (win->config.on_loaded) win->config.on_loaded(win->window, win->view);
}

gboolean on_interrupt(gint, GIOCondition, gpointer data) {
  auto* win = static_cast<Window*>(data);
  // The source removes itself by the return value, so its id is cleared to keep run_webview from
  // removing it again.
  win->interrupt_source = 0;
  win->interrupted = true;
  // Destroying the window triggers on_destroy, which ends the main loop; `interrupted` is what
  // then distinguishes this from a normal close.
  if (win->window) gtk_widget_destroy(win->window);
  return G_SOURCE_REMOVE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* win = static_cast<Window*>(data);
  // From here on the widget is gone; on_tick and on_interrupt rely on this null.
  win->window = nullptr;
  gtk_main_quit();
}

}  // namespace

WebviewEnd run_webview(const WebviewConfig& config) {
  // If the URL cannot be parsed, the origin has an empty scheme, which no parsed URI matches, so
  // the bridge and all navigation except the empty pages are refused.
  Window win{config, parse_origin(config.url.c_str()).value_or(Origin{}), nullptr, nullptr, false, 0, 0, false, {}, {}};

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_NAME, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_NAME;
  // The signal's detail is the handler name, so only messages posted to this bridge arrive.
  gulong bridge_handler = g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), &win);
  // Injected before the page's own scripts run, so they find the API ready, and into the top frame
  // only, so embedded frames do not get it.
  WebKitUserScript* script = webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // The content manager is passed at construction because that property cannot be changed on an
  // existing view.
  win.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings",
                                          settings, nullptr));
  g_object_unref(settings);
  // Downloads are let through (to the save dialog) before the window exists.
  WebKitWebContext* web_context = webkit_web_view_get_context(win.view);
  if (!config.cookie_file.empty()) {
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(web_context),
                                                 config.cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  // The handler id is kept because the context can outlive this call, while `win` cannot.
  gulong download_handler = g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), &win);
  g_signal_connect(win.view, "decide-policy", G_CALLBACK(on_decide_policy), &win);
  g_signal_connect(win.view, "load-changed", G_CALLBACK(on_load_changed), &win);

  win.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win.window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win.window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(win.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(win.window), GTK_WIDGET(win.view));
  g_signal_connect(win.window, "destroy", G_CALLBACK(on_destroy), &win);
  if (config.attach_window) config.attach_window(win.window);
  // A negative descriptor means that no interrupt source is wanted; `interrupt_source` then stays
  // 0.
  if (config.interrupt_fd >= 0) win.interrupt_source = g_unix_fd_add(config.interrupt_fd, G_IO_IN, on_interrupt, &win);
  if (config.tick) win.tick_source = g_timeout_add(static_cast<guint>(config.tick_ms), on_tick, &win);

  webkit_web_view_load_uri(win.view, config.url.c_str());
  gtk_widget_show_all(win.window);
  // Blocks until on_destroy calls gtk_main_quit; everything below is teardown.
  gtk_main();

  // Ids of 0 are skipped: the source was never added or has already removed itself.
  if (win.interrupt_source) g_source_remove(win.interrupt_source);
  if (win.tick_source) g_source_remove(win.tick_source);
  g_signal_handler_disconnect(web_context, download_handler);
  g_signal_handler_disconnect(content, bridge_handler);
  g_object_unref(content);
  // Saves that are still queued get null as their answer. Their idle sources are removed first,
  // since they would otherwise run later with pointers into a list that no longer exists.
  for (PendingSave& call : win.pending) {
    if (call.source) g_source_remove(call.source);
    finish_save(call, std::nullopt);
  }
  win.pending.clear();
  // Null tells the config's owner that the window it received earlier is gone.
  if (config.attach_window) config.attach_window(nullptr);
  return win.interrupted ? WebviewEnd::interrupted : WebviewEnd::closed;
}

}  // namespace tessaro::launcher

// Exported with C linkage and default visibility, so it can be looked up by its plain name in a
// shared library. The abi number is compared before other fields are used, because a caller built
// with a different layout would have them elsewhere. -1 means the window was not run; otherwise
// the result is the WebviewEnd value.
extern "C" __attribute__((visibility("default"))) int tessaro_webview_run(
    const tessaro::launcher::WebviewConfig* config) {
  if (!config || config->abi != tessaro::launcher::WEBVIEW_ABI) return -1;
  return static_cast<int>(tessaro::launcher::run_webview(*config));
}
