#include "tests/launcher/gui_leak_suppressions.h"

// Read by LeakSanitizer at start-up, when the sanitizers are in the build.
extern "C" const char* __lsan_default_suppressions() { return tessaro::testing::GUI_LEAK_SUPPRESSIONS; }
