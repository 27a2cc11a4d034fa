#pragma once
// The bridge object the window hands to the page: one operation, save_file, which asks
// the learner where to put a file and writes the page's bytes there.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::launcher {

inline constexpr const char* DEFAULT_EXPORT_NAME = "export.bin";

// "Downloads" in the home directory: where save dialogs start.
std::filesystem::path user_downloads_dir();

struct SaveDialogRequest {
  void* window = nullptr;          // the attached window (a GtkWindow* in the desktop build)
  std::filesystem::path folder;    // where the dialog starts: ~/Downloads
  std::string suggested_name;      // never empty
};
// The chosen paths; empty on cancel. May throw: a failing dialog counts as a cancel.
using SaveDialog = std::function<std::vector<std::string>(const SaveDialogRequest&)>;

class DesktopApi {
 public:
  explicit DesktopApi(SaveDialog dialog) : dialog_(std::move(dialog)) {}

  void set_window(void* window) { window_ = window; }

  // The path written, or nothing when no window is attached yet, the learner cancelled,
  // or the content could not be decoded or written ("保存文件失败：..." on standard
  // error). The Base64 text is decoded before the file is touched, so a bad payload
  // leaves an existing file as it was.
  std::optional<std::string> save_file(const std::string& filename, const std::string& b64);

 private:
  SaveDialog dialog_;
  void* window_ = nullptr;
};

}  // namespace tessaro::launcher
