#pragma once

namespace tessaro::app {

// Starts the "parent-watchdog" thread: while the process's parent id equals
// `parent_pid` it sleeps 2 s and checks again; as soon as it differs the process exits
// at once with status 0. Returns immediately; throws when the thread cannot start.
void watch_parent(long long parent_pid);

}  // namespace tessaro::app
