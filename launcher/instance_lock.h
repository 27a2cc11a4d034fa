#pragma once
// The single-instance lock: "tessaro-desktop-<uid>.lock" in the system's temporary
// directory, holding the owner's process id. One per user, so that users who share the
// temporary directory do not lock each other out. A lock whose owner is gone is taken
// over.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace tessaro::launcher {

// Removes the lock file; never fails and does not look at the content first.
using ReleaseLock = std::function<void()>;

// "<dir>/tessaro-desktop-<uid>.<extension>": the files of one user's running launcher.
std::filesystem::path instance_file(const std::filesystem::path& dir, unsigned uid, std::string_view extension);

// The lock file and the hand-off port file (see handoff.h) of the current user, in the
// system's temporary directory (TMPDIR, else /tmp).
std::filesystem::path lock_file_path();
std::filesystem::path port_file_path();

// Takes the lock at `lock_path` (default: lock_file_path()). Gives the release
// operation, or nothing when another live launcher holds it or a stale lock cannot be
// removed. An owner counts as live only when _pid_alive says so; an empty or unreadable
// file is stale. Throws std::filesystem::filesystem_error when the file cannot be
// created for another reason than its existence, or the process id cannot be written.
std::optional<ReleaseLock> acquire_instance_lock();
std::optional<ReleaseLock> acquire_instance_lock(const std::filesystem::path& lock_path);

// Whether a process with this id runs: signal 0 succeeds. Text that is not a whole
// number, ids of 0 or less, ids beyond the platform's range and processes that cannot
// be signalled (another user's) all give false.
bool _pid_alive(std::string_view pid);
bool _pid_alive(long long pid);

}  // namespace tessaro::launcher
