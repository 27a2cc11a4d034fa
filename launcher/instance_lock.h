#pragma once
// The single-instance lock: "tessaro-desktop-<uid>.lock", holding the owner's process
// id, in a directory only the user can enter (see instance_dir). In a shared directory
// another local account could create the file first and lock the user out. A lock
// whose owner is gone is taken over.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace tessaro::launcher {

// Removes the lock file; never fails and does not look at the content first.
using ReleaseLock = std::function<void()>;

// "<dir>/tessaro-desktop-<uid>.<extension>": the files of one user's running launcher.
std::filesystem::path instance_file(const std::filesystem::path& dir, unsigned uid, std::string_view extension);

// Where the lock and the hand-off port file (see handoff.h) lie: XDG_RUNTIME_DIR when
// it names a directory (not a symbolic link) of the current user with mode 0700;
// otherwise the launcher's state directory (launcher_state_dir, kept at 0700).
std::filesystem::path instance_dir();
std::filesystem::path lock_file_path();
std::filesystem::path port_file_path();
// Where the server this launcher process starts writes the port it bound: beside the
// lock, named by the launcher's process id too, so that launchers run with --multi keep
// apart.
std::filesystem::path server_port_file_path();

// The same files where versions before this one kept them: the system's temporary
// directory (TMPDIR, else /tmp). Only files of the current user there count.
std::filesystem::path old_lock_file_path();
std::filesystem::path old_port_file_path();

// Takes the lock at `lock_path` (without arguments: lock_file_path(), with
// old_lock_file_path() as `old_lock_path`). Gives the release operation, or nothing
// when another live launcher holds it or a stale lock cannot be removed. An owner
// counts as live only when _pid_alive says so; an empty or unreadable file, or one
// that is not a regular file, is stale. The file is made with mode 0600 and never
// through a symbolic link. Also refused, touching neither file, when `old_lock_path` is
// a lock of ours with a live owner (_live_lock_of_ours): an older version's launcher
// runs. Throws std::filesystem::filesystem_error when the file cannot be created for
// another reason than its existence, or the process id cannot be written.
std::optional<ReleaseLock> acquire_instance_lock();
std::optional<ReleaseLock> acquire_instance_lock(const std::filesystem::path& lock_path,
                                                 const std::optional<std::filesystem::path>& old_lock_path = {});

// Whether `path` is a regular file (not reached through a symbolic link) owned by the
// current user and naming a live process. Anyone else's file, whatever it says, is not.
bool _live_lock_of_ours(const std::filesystem::path& path);

// Removes one of the launcher's own run-time files for good (even while the delete
// guard is active: a trash would fill up with one per start); never fails.
void remove_instance_file(const std::filesystem::path& path);

// Whether a process with this id runs: signal 0 succeeds. Text that is not a whole
// number, ids of 0 or less, ids beyond the platform's range and processes that cannot
// be signalled (another user's) all give false.
bool _pid_alive(std::string_view pid);
bool _pid_alive(long long pid);

}  // namespace tessaro::launcher
