// The streamed relay: the service's server-sent events in, one flushed event per
// piece of answer text out.
#include "server/gateway/relay.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "common/errors.h"
#include "server/gateway/sse.h"

namespace tessaro::gateway {
namespace {

constexpr const char* STREAM_BROKEN = "上游在流式输出过程中中断：";

bool send_event(http::Handler& handler, std::string_view payload) {
  std::string event;
  event.reserve(payload.size() + 8);
  event.append("data: ").append(payload).append("\n\n");
  return handler.write(event);
}

// Small events must leave at once, not wait for the previous one's acknowledgement.
void disable_nagle(int fd) {
  if (fd < 0) return;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails harmlessly off TCP
}

}  // namespace

StreamResult relay_stream(http::Handler& handler, const LlmRequest& req, const RelayOptions& options) {
  http::Connection& client = handler.connection();
  // Watched from the start: a learner who leaves while the service thinks frees the thread.
  ClientWatch watch{client.native_fd(), [&client] { return client.peer_gone(); }};
  std::unique_ptr<UpstreamReply> reply = open_llm(req, options.timeout_seconds, &watch);

  disable_nagle(client.native_fd());
  const http::Headers head = {
      {"Content-Type", "text/event-stream; charset=utf-8"},
      {"Cache-Control", "no-cache"},
      {"Connection", "close"},
      {"Access-Control-Allow-Origin", handler.origin()},
  };
  if (!handler.begin_stream(200, head)) throw ClientGone("客户端已断开连接");

  if (options.preamble) send_event(handler, write_json(*options.preamble));

  StreamResult result;
  const JsonStyle escaped{.indent = -1, .spaced = true, .ascii = true};
  std::string line;
  try {
    for (;;) {
      UpstreamReply::Read got = reply->next_line(line, &watch);
      if (got == UpstreamReply::Read::client_gone) result.client_left = true;
      if (got != UpstreamReply::Read::line) break;  // end of body, or the client has gone
      StreamLine parsed = read_stream_line(line);
      if (parsed.kind == StreamLine::Kind::broken) throw std::runtime_error(parsed.text);
      if (parsed.kind != StreamLine::Kind::piece) continue;
      result.text += parsed.text;
      if (options.on_token) options.on_token(parsed.text);
      if (!send_event(handler, write_json(Json{{"delta", parsed.text}}, escaped))) {
        result.client_left = true;
        break;
      }
    }
  } catch (const std::exception& e) {
    result.error = std::string(STREAM_BROKEN) + e.what();
  }
  reply.reset();  // no more reading from the service, whatever stopped the loop

  if (result.error) send_event(handler, write_json(Json{{"error", *result.error}}));
  send_event(handler, "[DONE]");
  if (options.on_error) options.on_error(result.error);
  return result;
}

StreamResult stream_llm(http::Handler& handler, const ModelCall& call,
                        const std::function<void(const std::string&)>& on_token, const Json* preamble,
                        const std::function<void(const std::optional<std::string>&)>& on_error) {
  LlmRequest req = proxy_body(call, true);
  RelayOptions options;
  options.on_token = on_token;
  options.preamble = preamble;
  options.on_error = on_error;
  return relay_stream(handler, req, options);
}

}  // namespace tessaro::gateway
