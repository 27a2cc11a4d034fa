#pragma once
// The development tool's native trash helper: one program per platform, named after
// the system and the machine, that moves one path to the trash.
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace tessaro::guard {

inline constexpr std::chrono::milliseconds TRASH_HELPER_TIME_LIMIT{5'000};

// Whether the helper has been tried. Only `missing` changes behaviour: the helper is
// then not looked for again in this process. Shared by all threads without a lock; a
// race can only make the helper be tried once more.
enum class HelperMemo { untried, available, missing };

// system "-" arch ext: the system lower-cased ("win32" on Windows), the machine
// lower-cased with arm64/aarch64 as "arm64" and x86_64/amd64 as "x64", ".exe" on Windows.
std::string trash_helper_name(std::string_view system, std::string_view machine, bool windows);
// The name for this machine, from uname.
std::string trash_helper_name();

// NIMBRA_TRASH_DIR (read at every call) when set and not empty, else
// `guard_dir`/../nimbra-trash (".." kept), joined with the helper's name.
std::string get_trash_bin(const std::string& guard_dir);

// True when the helper moved `abs_path`; false when it cannot be used (missing, not
// permitted, timed out) and the platform back end is to be tried. Throws
// std::runtime_error "[safe-delete] 操作失败: ..." when the helper reported a failure,
// and the platform's error when starting it failed for another reason.
bool try_trash_via_binary(const std::string& abs_path, const std::string& guard_dir, std::atomic<HelperMemo>& memo,
                          std::chrono::milliseconds limit = TRASH_HELPER_TIME_LIMIT);

}  // namespace tessaro::guard
