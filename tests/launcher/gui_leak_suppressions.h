#pragma once
// Leak checking in sanitizer builds: GTK, WebKit and the libraries under them keep
// process-lifetime allocations that they never free. These suppressions silence stacks
// that pass through those libraries, for the window tests and the launchers they start.
namespace tessaro::testing {

inline constexpr const char* GUI_LEAK_SUPPRESSIONS =
    "leak:libglib-2.0\n"
    "leak:libgobject-2.0\n"
    "leak:libgio-2.0\n"
    "leak:libgtk-3\n"
    "leak:libgdk-3\n"
    "leak:libgdk_pixbuf\n"
    "leak:libwebkit2gtk-4.1\n"
    "leak:libjavascriptcoregtk-4.1\n"
    "leak:libfontconfig\n"
    "leak:libpango\n"
    "leak:libharfbuzz\n"
    "leak:libcairo\n"
    "leak:libdbus-1\n"
    "leak:libatk\n"
    "leak:libatspi\n"
    "leak:libX11\n";

}  // namespace tessaro::testing
