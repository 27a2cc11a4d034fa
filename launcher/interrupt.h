#pragma once
// Ctrl+C for the launcher: once the handler is installed, SIGINT only raises a flag and
// makes a pipe readable, so that the launcher can stop the server and release the lock
// before it ends the way an interrupted program ends.

namespace tessaro::launcher {

// Thrown out of an interruptible wait. Not a std::exception, so that handlers of
// ordinary failures let it pass.
struct Interrupted {};

// Installs the SIGINT handler (once; later calls do nothing).
void install_interrupt_handler();
bool interrupt_requested();
// Becomes readable at the first SIGINT; -1 before install_interrupt_handler.
int interrupt_fd();
// Sleeps `seconds`; throws Interrupted at once when SIGINT arrives (or has arrived).
void sleep_unless_interrupted(double seconds);
// Ends the process as SIGINT's default action would.
[[noreturn]] void die_of_interrupt();

}  // namespace tessaro::launcher
