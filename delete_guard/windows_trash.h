#pragma once
// The Windows back end's logic: the long-path prefix around the short-path call, the
// shell's delete record, and the fail-closed refusal inside a sandbox. The platform
// calls sit behind ShellCalls, so the logic builds and is tested everywhere.
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro::guard::win {

inline constexpr unsigned FO_DELETE = 3;
inline constexpr std::uint16_t FOF_SILENT = 0x0004;
inline constexpr std::uint16_t FOF_NOCONFIRMATION = 0x0010;
inline constexpr std::uint16_t FOF_ALLOWUNDO = 0x0040;
inline constexpr std::uint16_t FOF_NOERRORUI = 0x0400;
inline constexpr std::uint16_t FOF_FLAGS = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;
static_assert(FOF_FLAGS == 1108);

// The shell's file-operation record, field for field, in portable types.
struct ShFileOp {
  void* hwnd = nullptr;
  unsigned wFunc = 0;
  const char16_t* pFrom = nullptr;  // a double-NUL-terminated list
  const char16_t* pTo = nullptr;
  std::uint16_t fFlags = 0;
  int fAnyOperationsAborted = 0;
  void* hNameMappings = nullptr;
  const char16_t* lpszProgressTitle = nullptr;
};

// The platform calls the back end makes (kernel32 and shell32).
class ShellCalls {
 public:
  virtual ~ShellCalls() = default;
  // GetShortPathNameW: the length needed (buffer null, length 0) or written; 0 on failure.
  virtual std::uint32_t get_short_path_name(const char16_t* long_path, char16_t* buffer, std::uint32_t length) = 0;
  virtual std::uint32_t last_error() = 0;
  // The system's message text for an error code, in UTF-8.
  virtual std::string error_text(std::uint32_t code) = 0;
  virtual int sh_file_operation(ShFileOp& op) = 0;
};

// "\\?\UNC" + path without its first "\" for a UNC path, else "\\?\" + path.
std::u16string add_long_path_prefix(std::u16string_view path);
// The inverse on the short form: "\\?\UNC..." gives "\..." (two backslashes again),
// "\\?\..." loses the prefix, anything else stays.
std::u16string strip_long_path_prefix(std::u16string_view path);

// The short form of `path`. Throws std::runtime_error with the error code, the system's
// text for it and the path when the platform cannot give one.
std::u16string get_short_path(ShellCalls& calls, std::u16string_view path);

// The path followed by two NUL units: a list of one path.
std::u16string double_nul_list(std::u16string_view path);
// The record that sends `from` to the recycle bin without any dialog.
ShFileOp delete_record(const char16_t* from);

// Moves `abs_path` to the recycle bin. Throws "SHFileOperationW 失败: 0x%x" when the
// shell operation reports a failure.
void platform_trash(ShellCalls& calls, std::u16string_view abs_path);

// "[safe-delete][SAFE_DELETE_FAIL_CLOSED] " and {"target": ..., "reason":
// "windows-sandbox-recycle-bin-unavailable"}: the refusal of every move inside a
// sandbox, where the recycle bin cannot be reached.
std::string fail_closed_message(std::string_view target);

// UTF-16 to UTF-8, unpaired surrogates as U+FFFD.
std::string to_utf8(std::u16string_view text);

}  // namespace tessaro::guard::win
