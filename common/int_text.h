#pragma once
#include <string_view>

namespace tessaro {

// Base-10 integer text as the programs read numbers from command lines and headers:
// surrounding blanks, an optional sign, digits with single underscores between them.
// Throws std::invalid_argument with a description otherwise (or when out of range).
long long parse_int(std::string_view text);

}  // namespace tessaro
