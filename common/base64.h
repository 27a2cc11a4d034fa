#pragma once
#include <string>
#include <string_view>

namespace tessaro {

// Standard alphabet ('+', '/'). Characters outside the alphabet (line breaks, blanks)
// are skipped; a '=' run ends the data once it completes a quantum. Throws
// std::invalid_argument for non-ASCII input, a data length of 4n+1, or bad padding.
std::string base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// base64_decode of text that arrives in pieces, so that a large text is never held
// whole: the pieces give the bytes that their concatenation gives, and fail as it fails.
class Base64Decoder {
 public:
  // Appends the bytes that `text` completes to `out`. Throws std::invalid_argument for
  // non-ASCII input (anywhere, also after the data has ended).
  void feed(std::string_view text, std::string& out);
  // At the end of the text: throws what base64_decode throws for an unfinished quantum.
  void finish() const;

 private:
  int quad_pos_ = 0, pads_ = 0;
  unsigned left_ = 0;
  bool ended_ = false;  // a '=' run completed the last quantum
};

}  // namespace tessaro
