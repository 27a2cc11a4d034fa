#include "launcher/gtk_dialogs.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "common/app_info.h"
#include "launcher/interrupt.h"

namespace tessaro::launcher {

namespace {

// Lets a closed dialog actually disappear before the launcher goes on without a loop.
void drain_events() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

std::optional<std::string> chosen_file(GtkWidget* dialog) {
  char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (!path) return std::nullopt;
  std::string result = path;
  g_free(path);
  if (result.empty()) return std::nullopt;
  return result;
}

// gtk_dialog_run, answered with a cancel when the launcher is asked to stop (Ctrl+C,
// SIGTERM, SIGHUP), so that a dialog never keeps it from cleaning up.
int run_dialog(GtkWidget* dialog) {
  guint watch = 0;
  if (interrupt_fd() >= 0) {
    watch = g_unix_fd_add(
        interrupt_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          gtk_dialog_response(GTK_DIALOG(data), GTK_RESPONSE_CANCEL);
          return G_SOURCE_CONTINUE;
        },
        dialog);
  }
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (watch) g_source_remove(watch);
  return response;
}

// A modal warning titled with the product name, above other windows.
void show_warning(const char* text) {
  if (!gui_available() || interrupt_requested()) return;
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", text);
  gtk_dialog_add_button(GTK_DIALOG(box), "确定", GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(box), APP_NAME);
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  run_dialog(box);
  gtk_widget_destroy(box);
  drain_events();
}

}  // namespace

bool gui_available() {
  static const bool available = gtk_init_check(nullptr, nullptr);
  return available;
}

PromptAnswer prompt_data_dir() {
  if (!gui_available() || interrupt_requested()) return {};
  // A hidden root window keeps the chooser above other windows and out of the task bar
  // on its own.
  GtkWidget* root = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_keep_above(GTK_WINDOW(root), TRUE);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(DATA_DIR_PROMPT_TITLE, GTK_WINDOW(root),
                                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消", GTK_RESPONSE_CANCEL,
                                                  "选择", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), user_home_dir().c_str());
  PromptAnswer answer{true, std::nullopt};
  if (run_dialog(dialog) == GTK_RESPONSE_ACCEPT) answer.folder = chosen_file(dialog);
  // Closed by a stop request, not by the learner: no answer to remember.
  if (interrupt_requested()) answer = PromptAnswer{};
  gtk_widget_destroy(dialog);
  gtk_widget_destroy(root);
  drain_events();
  return answer;
}

void show_refusal_box() { show_warning("已有另一个实例在运行。"); }

void show_warning_box(const std::string& text) { show_warning(text.c_str()); }

std::vector<std::string> run_save_dialog(const SaveDialogRequest& request) {
  if (!gui_available()) return {};
  GtkWindow* parent = request.window ? GTK_WINDOW(request.window) : nullptr;
  GtkWidget* dialog = gtk_file_chooser_dialog_new("保存文件", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
                                                  GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
  gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  std::vector<std::string> paths;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (auto path = chosen_file(dialog)) paths.push_back(*path);
  }
  gtk_widget_destroy(dialog);
  return paths;
}

bool open_in_browser(const std::string& url) {
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr)) return true;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  return g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tessaro::launcher
