/*
 * Moves one path to the Windows recycle bin through the ShellCalls interface. platform_trash asks
 * get_short_path for the short form, which adds the long-path prefix for the platform call and
 * strips it from the answer. The result becomes a double-NUL list, a delete record points into
 * that list, and the shell runs the record. Failures of either step surface as std::runtime_error.
 */
#include "delete_guard/windows_trash.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "common/json_writer.h"
#include "common/utf8.h"

namespace tessaro::guard::win {
namespace {

constexpr std::u16string_view LONG_PREFIX = u"\\\\?\\";
// No trailing backslash: the rest of the path brings its own.
constexpr std::u16string_view UNC_PREFIX = u"\\\\?\\UNC";

}  // namespace

std::string to_utf8(std::u16string_view text) {
  std::string out;
  append_utf16(out, text);
  return out;
}

std::u16string add_long_path_prefix(std::u16string_view path) {
  // Dropping one of the two leading backslashes turns \\server\share into \\?\UNC\server\share.
  if (path.starts_with(u"\\\\")) return std::u16string(UNC_PREFIX) + std::u16string(path.substr(1));
  return std::u16string(LONG_PREFIX) + std::u16string(path);
}

std::u16string strip_long_path_prefix(std::u16string_view path) {
  // Tested before LONG_PREFIX, which also matches every path that starts with UNC_PREFIX.
  if (path.starts_with(UNC_PREFIX)) return u"\\" + std::u16string(path.substr(UNC_PREFIX.size()));
  if (path.starts_with(LONG_PREFIX)) return std::u16string(path.substr(LONG_PREFIX.size()));
  return std::u16string(path);
}

std::u16string get_short_path(ShellCalls& calls, std::u16string_view path) {
  std::u16string prefixed = add_long_path_prefix(path);
  std::uint32_t needed = calls.get_short_path_name(prefixed.c_str(), nullptr, 0);
  if (needed == 0) {
    // Read at once, since a later platform call may replace the last error.
    std::uint32_t code = calls.last_error();
    throw std::runtime_error("[WinError " + std::to_string(code) + "] " + calls.error_text(code) + ": '" +
                             to_utf8(path) + "'");
  }
  // The length asked for counts the terminating NUL, so the text is cut at the first NUL below.
  std::vector<char16_t> buffer(needed, u'\0');
  calls.get_short_path_name(prefixed.c_str(), buffer.data(), needed);
  std::u16string got(buffer.data(), buffer.size());
  got.resize(got.find(u'\0') == std::u16string::npos ? got.size() : got.find(u'\0'));
  return strip_long_path_prefix(got);
}

std::u16string double_nul_list(std::u16string_view path) {
  std::u16string list(path);
  list.push_back(u'\0');
  list.push_back(u'\0');
  return list;
}

// The record just borrows `from`; the string must live until the shell call returns.
ShFileOp delete_record(const char16_t* from) {
  ShFileOp op;
  op.wFunc = FO_DELETE;
  op.pFrom = from;
  op.fFlags = FOF_FLAGS;
  return op;
}

void platform_trash(ShellCalls& calls, std::u16string_view abs_path) {
  std::u16string list = double_nul_list(get_short_path(calls, abs_path));
  ShFileOp op = delete_record(list.c_str());
  int rc = calls.sh_file_operation(op);
  if (rc != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(rc));
    throw std::runtime_error(std::string("SHFileOperationW 失败: 0x") + hex);
  }
}

std::string fail_closed_message(std::string_view target) {
  Json detail = Json::object();
  // JSON text has to be valid Unicode, so broken byte sequences in the path are replaced first.
  detail["target"] = utf8_replace_invalid(target);
  detail["reason"] = "windows-sandbox-recycle-bin-unavailable";
  return "[safe-delete][SAFE_DELETE_FAIL_CLOSED] " + write_json(detail);
}

}  // namespace tessaro::guard::win
