#pragma once
// A fake chat-completion service on 127.0.0.1 for tests: scripted replies played with
// exact bytes and timing, a record of every request's exact bytes, and a default
// tutoring answer when nothing is scripted.
//
// In-process (GoogleTest, benchmarks):
//   fake_llm::FakeLlm llm;                       // listens on a free port
//   llm.push(fake_llm::stream({"你好", "p.12"}));  // the next chat request gets this
//   ... call llm.base_url() ...                  // "http://127.0.0.1:PORT/v1"
//   llm.requests()[0].body                       // what arrived, byte for byte
//
// As the program `fake-llm` (browser and end-to-end tests):
//   fake-llm [--port N] [--delay-ms D] [--api-key K] [--port-file PATH]
//   prints "fake-llm listening on http://127.0.0.1:PORT" once ready (and writes PORT
//   to PATH); base URL for the tutor: http://127.0.0.1:PORT/v1. Ends on SIGINT/SIGTERM.
//   Control API (JSON bodies; answers carry Access-Control-Allow-Origin: *):
//     POST   /__script    one reply object or an array of them, queued in order
//     POST   /__script_plan  the same for the queue of search planning requests
//     GET    /__requests  {"requests": [{"method", "target", "headers": [[name, value]...],
//                          "body", "raw", "peer_closed"}...]}, oldest first
//     DELETE /__requests  forgets the recorded requests
//     POST   /__reset     forgets requests and empties the queue
//     GET    /__health    {"ok": true, "queued": n, "requests": n}
//   Reply objects (see reply_from_json):
//     {"answer": "text"}                       200, a chat.completion whose content is text
//     {"content": <any JSON>}                  the same with content as given (null, 5, ...)
//     {"pieces": ["a", "b"], "delay_ms": 20, "crlf": false, "no_space": false,
//      "cut_after": n, "after_done": "close" | "hold"}
//                                              a streamed answer in chat.completion.chunk
//                                              events; cut_after n: connection dropped
//                                              after n pieces, without the final chunk
//     {"lines": ["data: ...\n", ...], "delay_ms": 0, "end": "finish" | "cut" | "reset" | "hold"}
//                                              a chunked body made of exactly these texts
//     {"status": 401, "body": "invalid key", "content_type": "text/plain"}
//                                              any status with any body
//     {"silent": true}                         reads the request, never answers
//   Every reply object may add "status", "headers" {name: value}, "head_delay_ms".
//
// Which requests get what: the control paths above are answered by the fake itself;
// a search planning request (a system message beginning with kPlanMarker) takes the
// next reply of the planning queue, {"queries": []} when it is empty, so that planning
// never takes a reply scripted for another request; every other request takes the next
// queued reply. With the queue empty, a path ending
// in "/chat/completions" gets the default reply (a 401 first when --api-key is set and
// the Authorization header is not "Bearer K"), and any other path a 404 HTML page.
// Default replies: a streamed request gets a short tutoring answer citing p.12 (English
// when the system prompt carries the English-interface directive, else Chinese), pieces
// `default_delay_ms` apart; a non-streamed one gets a fenced JSON answer that fits the
// prompt: a grading ({"score", "feedback", "chapter_scores"}) when it asks to grade, a
// practice question ({"question", "chapters"}) when it asks for one, else {"answer"}.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/json_writer.h"

namespace tessaro::fake_llm {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

// One timed write of a reply's body.
struct Segment {
  int delay_ms = 0;  // waited before writing
  std::string bytes;
};

enum class Framing { length, chunked, close };  // Content-Length, chunked, ends at close
enum class Ending {
  finish,  // complete the framing (last chunk) and close
  cut,     // close without completing the framing
  reset,   // close with a TCP reset
  hold,    // stay open until the client closes or the fake stops
};

struct Reply {
  bool silent = false;  // write nothing at all; hold the connection
  int head_delay_ms = 0;
  int status = 200;
  Headers headers;  // framing headers are added to these
  Framing framing = Framing::length;
  std::vector<Segment> segments;
  Ending ending = Ending::finish;
  std::optional<std::string> raw;  // bytes written instead of a whole HTTP answer
};

// A chat.completion reply whose message content is `content` (text or any JSON).
Reply answer(const Json& content);
// Status `status` with `body` as it is.
Reply body(int status, std::string body, std::string content_type = "application/json");

struct StreamOptions {
  int delay_ms = 0;         // before each piece
  bool crlf = false;        // lines end in "\r\n"
  bool no_space = false;    // "data:" without the blank
  int cut_after = -1;       // drop the connection after this many pieces
  bool hold_after_done = false;  // "[DONE]", then keep the body open
};
// A streamed answer as real services send it: a role-only chunk, one chunk per piece, a
// finish chunk, a usage chunk with empty choices, "[DONE]".
Reply stream(const std::vector<std::string>& pieces, const StreamOptions& options = {});
// A chunked event-stream body made of exactly `texts`, each written after `delay_ms`.
Reply lines(const std::vector<std::string>& texts, int delay_ms = 0, Ending ending = Ending::finish);
// Reads the request and never answers.
Reply silent();
// Bytes written as they are, then the connection is closed.
Reply raw(std::string bytes);

// The JSON form of a reply used by the control API (see the top of this file).
// Throws std::runtime_error on an unknown form.
Reply reply_from_json(const Json& form);

struct Request {
  std::string raw;  // every byte received, head and body
  std::string method, target;
  Headers headers;
  std::string body;
  bool peer_closed = false;                   // the client closed before the fake did
  std::vector<Clock::time_point> write_times; // when each body segment began to be written
  Json json() const;                          // the body parsed (throws when it is not JSON)
};

struct Options {
  int port = 0;                 // 0: any free port
  int default_delay_ms = 0;     // between the pieces of default streamed answers
  std::string api_key;          // when set, default replies demand "Bearer <api_key>"
  bool control_api = true;      // answer the "/__" paths
};

// How the tutor's search planning prompt begins.
inline constexpr std::string_view kPlanMarker = "你是教材检索助手";
// Whether `req` is a search planning request.
bool is_plan_request(const Request& req);

class FakeLlm {
 public:
  explicit FakeLlm(Options options = {});
  ~FakeLlm();  // stops: closes every connection, joins every thread
  FakeLlm(const FakeLlm&) = delete;
  FakeLlm& operator=(const FakeLlm&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT/v1"

  // Queues a reply for the next request that is not a control request.
  void push(Reply reply);
  void push_json(const Json& form) { push(reply_from_json(form)); }
  // Queues a reply for the next search planning request.
  void push_plan(Reply reply);
  std::vector<Request> requests() const;
  std::size_t request_count() const;
  // Waits until request `index` has arrived / its client has closed; false on timeout.
  bool wait_request(std::size_t index, double seconds) const;
  bool wait_peer_closed(std::size_t index, double seconds) const;
  // Connections being served right now.
  int open_connections() const { return open_; }
  void reset();
  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  void serve_control(int fd, const Request& req);
  void play(int fd, Request& record, const Reply& reply);
  bool pause(int fd, Request& record, int ms);  // false when the client closed or the fake stops
  void hold(int fd, Request& record);
  bool send_all(int fd, Request& record, std::string_view bytes);
  Reply next_reply(const Request& req);
  void mark_closed(Request& record);

  Options options_;
  int port_ = 0;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // readable once stopping
  std::atomic<bool> stopping_{false};
  std::atomic<int> open_{0};
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<Reply> queue_;
  std::size_t queue_head_ = 0;
  std::vector<Reply> plan_queue_;
  std::size_t plan_head_ = 0;
  std::vector<std::shared_ptr<Request>> requests_;  // shared with the workers that fill them in
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> workers_;
};

// The default reply for `req` (a chat-completion request), as described above.
Reply default_reply(const Request& req, const Options& options);

}  // namespace tessaro::fake_llm
