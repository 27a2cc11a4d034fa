/*
 * Builds the helper's file name from the system and machine, runs it on one path and sorts the
 * outcome into moved, unusable or failed. Unusable means returning false, so that the caller can
 * use another way, while a failure reported by the helper is thrown. The memo carries the
 * knowledge that the helper is missing from one call to the next.
 */
#include "delete_guard/trash_helper.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "common/unicode.h"
#include "common/utf8.h"
#include "delete_guard/process_run.h"

namespace tessaro::guard {
namespace {

// Changes only A to Z, so the result does not depend on the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string trash_helper_name(std::string_view system, std::string_view machine, bool windows) {
  std::string arch = ascii_lower(machine);
  if (arch == "arm64" || arch == "aarch64") arch = "arm64";
  if (arch == "x86_64" || arch == "amd64") arch = "x64";
  return (windows ? std::string("win32") : ascii_lower(system)) + "-" + arch + (windows ? ".exe" : "");
}

std::string trash_helper_name() {
  utsname u{};
  if (::uname(&u) != 0) throw std::system_error(errno, std::generic_category(), "uname");
  return trash_helper_name(u.sysname, u.machine, false);
}

std::string get_trash_bin(const std::string& guard_dir) {
  const char* dir = std::getenv("NIMBRA_TRASH_DIR");
  std::string base = dir != nullptr && *dir != '\0' ? std::string(dir) : guard_dir + "/../nimbra-trash";
  return base + "/" + trash_helper_name();
}

bool try_trash_via_binary(const std::string& abs_path, const std::string& guard_dir, std::atomic<HelperMemo>& memo,
                          std::chrono::milliseconds limit) {
  if (memo.load() == HelperMemo::missing) return false;
  RunResult r;
  try {
    r = run_captured({get_trash_bin(guard_dir), abs_path}, limit);
  } catch (const StartError& e) {
    int code = e.code().value();
    // Only absence is remembered. A permission error or a timeout leaves the memo alone, so the
    // next call tries the helper again.
    if (code == ENOENT) {
      memo.store(HelperMemo::missing);
      return false;
    }
    if (code == EACCES || code == EPERM) return false;
    throw;
  } catch (const TimeLimitError&) {
    // Rethrown ahead of the general handler below, which would otherwise mark the helper as
    // missing.
    return false;
  } catch (const std::system_error&) {
    throw;
  } catch (const std::exception&) {
    memo.store(HelperMemo::missing);
    return false;
  }
  if (r.status == 0) {
    memo.store(HelperMemo::available);
    return true;
  }
  // Invalid bytes are replaced before trimming, so the message is valid UTF-8. Blank error output
  // with status 2 gives "exit 2".
  std::string reason(trim(utf8_replace_invalid(r.err)));
  if (reason.empty()) reason = "exit " + std::to_string(r.status);
  throw std::runtime_error("[safe-delete] 操作失败: " + reason);
}

}  // namespace tessaro::guard
