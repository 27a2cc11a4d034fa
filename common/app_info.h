#pragma once
// Product constants shared by both programs. Author and copyright are build settings.
namespace tessaro {

inline constexpr const char* APP_NAME = "Veltora";
inline constexpr const char* APP_VERSION = "0.1.0";
inline constexpr const char* APP_AUTHOR = TESSARO_APP_AUTHOR;
inline constexpr const char* APP_COPYRIGHT = TESSARO_APP_COPYRIGHT;

}  // namespace tessaro
