#pragma once
// Reading one line of the service's event stream.
#include <string>
#include <string_view>

namespace tessaro::gateway {

struct StreamLine {
  enum class Kind {
    skip,    // nothing to relay: not a "data:" line, "[DONE]", not JSON, no content
    piece,   // `text` is a non-empty piece of the answer
    broken,  // a chunk of the wrong shape; `text` describes it
  };
  Kind kind = Kind::skip;
  std::string text;
};

// `raw` is one line as received, without its line feed, in any encoding.
StreamLine read_stream_line(std::string_view raw);

}  // namespace tessaro::gateway
