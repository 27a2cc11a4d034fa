#pragma once
// Where per-user data lives on this desktop: the home directory, and the folder of one
// program inside the user's data home.
#include <filesystem>
#include <string_view>

namespace tessaro {

// "~" as the shell expands it: HOME when set and not empty, else the password
// database, else "/".
std::filesystem::path user_home_dir();

// The folder `name` inside the user's data home. "~/.local/share/<name>" when it
// already exists, so an installation that predates XDG_DATA_HOME keeps its folder;
// otherwise "$XDG_DATA_HOME/<name>" when that variable holds an absolute path (a
// relative one is ignored, as the XDG rules ask); otherwise "~/.local/share/<name>".
// Creates nothing.
std::filesystem::path user_data_dir(std::string_view name);

}  // namespace tessaro
