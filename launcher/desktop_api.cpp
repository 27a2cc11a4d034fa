/*
 * Saves bytes sent by the page to a place the learner picks. save_file needs a window set
 * beforehand, asks the dialog for a path, decodes the Base64 text and writes the result. A cancel
 * or a failing dialog ends quietly, while a decoding or writing error is also reported on standard
 * error.
 */
#include "launcher/desktop_api.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "common/base64.h"
#include "common/data_home.h"

namespace tessaro::launcher {

namespace {

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("无法写入 " + path + "：" + std::strerror(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the last check because buffered bytes may reach the disk only now, and a full
  // disk would otherwise go unnoticed.
  out.close();
  if (!out) throw std::runtime_error("无法写入 " + path + "：" + std::strerror(errno));
}

}  // namespace

std::filesystem::path user_downloads_dir() { return user_home_dir() / "Downloads"; }

std::optional<std::string> DesktopApi::save_file(const std::string& filename, const std::string& b64) {
  if (!window_) return std::nullopt;
  SaveDialogRequest request{window_, user_downloads_dir(), filename.empty() ? DEFAULT_EXPORT_NAME : filename};
  std::vector<std::string> chosen;
  try {
    // Without a dialog function the list stays empty, which counts as a cancel.
    if (dialog_) chosen = dialog_(request);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (chosen.empty() || chosen.front().empty()) return std::nullopt;
  const std::string& path = chosen.front();
  try {
    std::string bytes = base64_decode(b64);
    write_file(path, bytes);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "保存文件失败：%s\n", error.what());
    return std::nullopt;
  }
  return path;
}

}  // namespace tessaro::launcher
