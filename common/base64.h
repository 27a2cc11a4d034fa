#pragma once
#include <string>
#include <string_view>

namespace tessaro {

// Standard alphabet ('+', '/'). Characters outside the alphabet (line breaks, blanks)
// are skipped; a '=' run ends the data once it completes a quantum. Throws
// std::invalid_argument for non-ASCII input, a data length of 4n+1, or bad padding.
std::string base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace tessaro
