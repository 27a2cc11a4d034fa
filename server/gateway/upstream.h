#pragma once
// One exchange with the chat-completion service over libcurl. `open_llm` sends the
// request and returns once the status line and headers are in; the body is then read
// on demand, line by line or whole. The timeout bounds connecting and every single wait
// for data, never the exchange as a whole. One attempt on one fresh connection, which
// is closed when the reply object goes away.
#include <functional>
#include <memory>
#include <string>

#include "server/gateway/request.h"

namespace tessaro::gateway {

inline constexpr double LLM_TIMEOUT_SECONDS = 240;
// Longest body line a streamed reply may send; beyond it the stream counts as broken
// rather than growing memory without end.
inline constexpr std::size_t MAX_STREAM_LINE = 16 * 1024 * 1024;

// The client of a relay, watched while waiting for the service so that a learner who
// has gone away frees the thread at once instead of after the service's next piece.
struct ClientWatch {
  int fd = -1;                  // polled for readability (a close shows up as EOF); -1: none
  std::function<bool()> gone;   // asked after every wait (at least once a second)
};

class UpstreamReply {
 public:
  struct Impl;
  explicit UpstreamReply(std::unique_ptr<Impl> impl);
  ~UpstreamReply();
  UpstreamReply(const UpstreamReply&) = delete;
  UpstreamReply& operator=(const UpstreamReply&) = delete;

  int status() const;

  enum class Read { line, end, client_gone };
  // The next body line without its line feed (a carriage return stays). Throws with a
  // description when the body cannot be read: UpstreamError upstream_timeout after the
  // timeout between two pieces of data, upstream_cut for a reset or a broken transfer
  // encoding, std::runtime_error for an overlong line.
  Read next_line(std::string& line, const ClientWatch* watch = nullptr);
  // The rest of the body. Throws like next_line.
  std::string read_all();

 private:
  std::unique_ptr<Impl> impl_;
};

// Sends `req` and waits for a final status. A status outside 200..299 throws
// UpstreamError upstream_status "上游错误 <status>: <first 1200 characters of the body>"
// carrying the status; a failure to connect, negotiate TLS or send throws UpstreamError
// upstream_unreachable "连接上游失败: <description>", not hearing back in time the same
// with upstream_timeout; a URL without any scheme, or one other than http and https,
// throws UpstreamError base_url_invalid.
// With a `watch`, a client that goes away meanwhile ends the wait with ClientGone.
// A `total_seconds` above 0 also bounds the whole exchange, connection and body
// included; running out of it is upstream_timeout too.
std::unique_ptr<UpstreamReply> open_llm(const LlmRequest& req, double timeout_seconds = LLM_TIMEOUT_SECONDS,
                                        const ClientWatch* watch = nullptr, double total_seconds = 0);

}  // namespace tessaro::gateway
