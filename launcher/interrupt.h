#pragma once
// Stop requests for the launcher: once the handler is installed, SIGINT (Ctrl+C),
// SIGTERM and SIGHUP (the session ending) only raise a flag and make a pipe readable, so
// that the launcher can stop the server and release the lock before it ends: after
// Ctrl+C the way an interrupted program ends, after the other two with status 0, as
// when the window is closed.

namespace tessaro::launcher {

// Thrown out of an interruptible wait. Not a std::exception, so that handlers of
// ordinary failures let it pass.
struct Interrupted {};

// Installs the handler for the three signals (once; later calls do nothing).
void install_interrupt_handler();
bool interrupt_requested();
// The first stop signal that arrived; 0 before any.
int interrupt_signal();
// Becomes readable at the first stop signal; -1 before install_interrupt_handler.
int interrupt_fd();
// Sleeps `seconds`; throws Interrupted at once when a stop signal arrives (or has arrived).
void sleep_unless_interrupted(double seconds);
// Ends the process as SIGINT's default action would.
[[noreturn]] void die_of_interrupt();

}  // namespace tessaro::launcher
