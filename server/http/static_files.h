#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/http/handler.h"

namespace tessaro::http {

// Content type by the path's ending (case-sensitive).
std::string_view _ctype(std::string_view path);

// STATIC_DIR joined with `rest` and normalised, or nothing when that leaves STATIC_DIR
// (the directory itself included).
std::optional<std::filesystem::path> resolve_static(const std::filesystem::path& static_dir, std::string_view rest);

// Sends the file whole (200), or 404 {"error": "not found"} when it is not a regular file.
void serve_file(Handler& h, const std::filesystem::path& file);

}  // namespace tessaro::http
