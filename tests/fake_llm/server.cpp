// The fake's sockets: one thread accepting, one thread per connection, every wait
// interruptible by stop() through an eventfd that turns readable once stopping.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/utf8.h"
#include "tests/fake_llm/fake_llm.h"

namespace tessaro::fake_llm {
namespace {

// Reason phrase for the status line. An unlisted status gets the filler "Status", so a scripted
// 418 still goes out as "HTTP/1.1 418 Status".
const char* reason_of(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The size test comes first because the three-iterator std::equal reads as many characters from
// `b` as `a` has.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// The first match wins when a header is repeated. A missing header gives "", which callers can't
// tell from an empty one.
std::string header_value(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return "";
}

std::string trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

enum class Wait { ready, timeout, stopping };

// Waits for `events` on `fd` or for stop(); a negative timeout waits without limit. Stopping wins
// when both are ready. `ready` also covers a hangup or socket error, which the following recv,
// send or accept4 then reports. After EINTR the full timeout starts again, and other poll errors
// count as a timeout.
Wait wait_for(int fd, short events, int wake_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Wait::timeout;
    if (fds[1].revents) return Wait::stopping;
    return Wait::ready;
  }
}

// Recorded bytes may be invalid UTF-8, which JSON text can't carry. Invalid parts are therefore
// replaced in the control API's listing, while requests() keeps the bytes as received.
std::string text_json_safe(std::string_view s) { return utf8_replace_invalid(s); }

}  // namespace

Json Request::json() const { return parse_json(body); }

FakeLlm::FakeLlm(Options options) : options_(std::move(options)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (wake_fd_ < 0 || listen_fd_ < 0) throw std::runtime_error("fake-llm: cannot create sockets");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(options_.port));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 1024) != 0) {
    // Saved before the close calls, which may overwrite errno.
    std::string why = std::strerror(errno);
    ::close(listen_fd_);
    ::close(wake_fd_);
    throw std::runtime_error("fake-llm: cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": " + why);
  }
  // With port 0 the kernel picks the port at bind, so the real number has to be read back.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, once the listening socket and the eventfd exist, since the new thread uses both
  // at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeLlm::~FakeLlm() { stop(); }

std::string FakeLlm::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

// Only the first call does the work; a later one returns at once, even if the first is still
// joining. The written eventfd is never read, so it stays readable and wakes every present and
// future wait_for.
void FakeLlm::stop() {
  if (stopping_.exchange(true)) return;
  uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(wake_fd_, &one, sizeof one);
  // With the acceptor gone no worker can be added, so the list taken below is complete.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  // Workers lock mu_ while playing a reply, so joining them with it held could deadlock. They are
  // moved out under the lock and joined after it is released.
  decltype(workers_) workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& [t, done] : workers) t.join();
  ::close(wake_fd_);
}

void FakeLlm::accept_loop() {
  for (;;) {
    if (wait_for(listen_fd_, POLLIN, wake_fd_, -1) != Wait::ready) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The client may have gone between poll and accept4; the loop simply waits for the next one.
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // Join the workers that are done, so a long-running fake does not pile up threads.
    std::erase_if(workers_, [](auto& w) {
      // The flag is the last thing a worker sets, after its last use of mu_, so joining here with
      // mu_ held can't deadlock.
      if (!*w.second) return false;
      w.first.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Counted before the thread starts, so open_connections() includes a connection whose worker
    // has not run yet.
    ++open_;
    workers_.emplace_back(std::thread([this, fd, done] {
      try {
        serve(fd);
      } catch (const std::exception&) {
        // A malformed request (a bad length or chunk size) just ends its connection.
      }
      ::close(fd);
      --open_;
      *done = true;
    }), done);
  }
}

void FakeLlm::push(Reply reply) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(reply));
}

void FakeLlm::push_plan(Reply reply) {
  std::lock_guard lock(mu_);
  plan_queue_.push_back(std::move(reply));
}

// Looks at the first message only. A body that isn't JSON, has no messages or has non-text content
// throws inside and counts as an ordinary request.
bool is_plan_request(const Request& req) {
  try {
    const Json body = req.json();
    const Json& first = body.at("messages").at(0);
    return first.at("role") == "system" && first.at("content").get<std::string>().starts_with(kPlanMarker);
  } catch (const std::exception&) {
    return false;
  }
}

// Copies under the lock because workers still change `peer_closed` and `write_times` of records
// already listed; the result is a snapshot that doesn't follow later changes.
std::vector<Request> FakeLlm::requests() const {
  std::lock_guard lock(mu_);
  std::vector<Request> out;
  for (const auto& r : requests_) out.push_back(*r);
  return out;
}

std::size_t FakeLlm::request_count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

// `index` counts from 0, so index 0 waits for the first recorded request. Returns at once if it is
// already there. Control requests are not recorded and don't count.
bool FakeLlm::wait_request(std::size_t index, double seconds) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return requests_.size() > index; });
}

// The size is tested on each wake because reset() may empty the list meanwhile. A close is noticed
// only while the fake is pausing, holding or sending, not after the reply has ended.
bool FakeLlm::wait_peer_closed(std::size_t index, double seconds) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return requests_.size() > index && requests_[index]->peer_closed; });
}

void FakeLlm::reset() {
  std::lock_guard lock(mu_);
  queue_.clear();
  // Taken replies stay in the vector and only the head index moves on: after three pushes and one
  // take, size 3 minus head 1 leaves 2 queued. Clearing must therefore zero the head too, or that
  // subtraction would wrap around.
  queue_head_ = 0;
  plan_queue_.clear();
  plan_head_ = 0;
  requests_.clear();
}

void FakeLlm::mark_closed(Request& record) {
  std::lock_guard lock(mu_);
  record.peer_closed = true;
  changed_.notify_all();
}

// Returns a copy, so the reply can be played after the lock is released and survives a reset().
// The planning check parses the body before mu_ is taken.
Reply FakeLlm::next_reply(const Request& req) {
  if (is_plan_request(req)) {
    std::lock_guard lock(mu_);
    if (plan_head_ < plan_queue_.size()) return plan_queue_[plan_head_++];
    return answer(Json(R"({"queries": []})"));
  }
  {
    std::lock_guard lock(mu_);
    if (queue_head_ < queue_.size()) return queue_[queue_head_++];
  }
  std::string path = req.target.substr(0, req.target.find('?'));
  if (path.ends_with("/chat/completions")) return default_reply(req, options_);
  return body(404, "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>",
              "text/html");
}

// Reads one request: head, then the body by Content-Length or chunked framing.
void FakeLlm::serve(int fd) {
  std::string in;
  // Appends whatever has arrived to `in`; false means stopping, a closed client or an error, and
  // the connection is given up. Appending may move the buffer, so the views into `head` below must
  // not be used after a later fill().
  auto fill = [&]() {
    if (wait_for(fd, POLLIN, wake_fd_, -1) != Wait::ready) return false;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t head_end;
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return;
  head_end += 4;

  Request req;
  std::string_view head(in.data(), head_end);
  std::size_t eol = head.find("\r\n");
  std::string_view first = head.substr(0, eol);
  // First and last blank enclose the target: in "POST /v1/x HTTP/1.1" they are at 4 and 10, so the
  // target is the 5 characters from 5.
  std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return;
  req.method = std::string(first.substr(0, sp1));
  req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  // `head_end - 2` is where the blank line's own "\r\n" starts, so the loop stops after the last
  // header and doesn't run when there is none.
  for (std::size_t at = eol + 2; at < head_end - 2;) {
    std::size_t next = head.find("\r\n", at);
    std::string_view line = head.substr(at, next - at);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos)
      req.headers.emplace_back(std::string(line.substr(0, colon)), trim_ascii(line.substr(colon + 1)));
    at = next + 2;
  }

  std::size_t consumed = head_end;
  // A client that asks for this may hold its body back until the interim answer comes. It is sent
  // before a reply is chosen, so even a silent reply is preceded by it.
  if (iequals(header_value(req.headers, "Expect"), "100-continue")) {
    std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
    ::send(fd, go.data(), go.size(), MSG_NOSIGNAL);
  }
  if (iequals(header_value(req.headers, "Transfer-Encoding"), "chunked")) {
    for (;;) {
      std::size_t line_end;
      while ((line_end = in.find("\r\n", consumed)) == std::string::npos)
        if (!fill()) return;
      // The size is hexadecimal and parsing stops at the first other character, so "1a;x" gives
      // 26. Text without a leading number throws, and the worker then closes the connection.
      std::size_t size = std::stoul(in.substr(consumed, line_end - consumed), nullptr, 16);
      consumed = line_end + 2;
      // The extra 2 is the "\r\n" after the data. For "5\r\nhello\r\n0\r\n\r\n" the first round
      // takes "hello"; the second has size 0, consumes the closing "\r\n" and ends.
      while (in.size() < consumed + size + 2)
        if (!fill()) return;
      req.body.append(in, consumed, size);
      consumed += size + 2;
      if (size == 0) break;
    }
  } else {
    std::string length = header_value(req.headers, "Content-Length");
    std::size_t want = length.empty() ? 0 : std::stoul(length);
    while (in.size() < consumed + want)
      if (!fill()) return;
    req.body = in.substr(consumed, want);
    consumed += want;
  }
  // Keeps the chunk framing that `body` has lost. Bytes after this request are left out, since a
  // connection serves just one.
  req.raw = in.substr(0, consumed);

  if (options_.control_api && req.target.starts_with("/__")) {
    serve_control(fd, req);
    return;
  }
  auto record = std::make_shared<Request>(req);
  {
    std::lock_guard lock(mu_);
    // Listed before the reply is chosen and played, so a test can see the request while its answer
    // is still delayed or held. From here on the record is changed only under mu_.
    requests_.push_back(record);
    changed_.notify_all();
  }
  play(fd, *record, next_reply(req));
}

bool FakeLlm::send_all(int fd, Request& record, std::string_view bytes) {
  while (!bytes.empty()) {
    if (wait_for(fd, POLLOUT, wake_fd_, -1) != Wait::ready) return false;
    // MSG_DONTWAIT keeps all blocking in wait_for, where stop() can interrupt it. MSG_NOSIGNAL
    // turns a write to a closed connection into an error instead of SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      mark_closed(record);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits `ms` while watching for the client to close; stray client bytes are dropped.
bool FakeLlm::pause(int fd, Request& record, int ms) {
  // A fixed deadline, so stray input doesn't lengthen the pause: bytes arriving 500 ms into 2000
  // leave a wait of 1500. A negative `ms` ignores it and waits until the client closes or the fake
  // stops.
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (ms >= 0 && left <= 0) return true;
    Wait w = wait_for(fd, POLLIN, wake_fd_, ms < 0 ? -1 : static_cast<int>(left));
    if (w == Wait::stopping) return false;
    if (w == Wait::timeout) return true;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // Zero bytes means the client has closed its sending side, which is taken as having closed
    // altogether.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      mark_closed(record);
      return false;
    }
  }
}

void FakeLlm::hold(int fd, Request& record) { pause(fd, record, -1); }

// Returning lets the worker close the socket. `silent` is tested first and ignores every other
// field; `raw` honours the head delay but skips headers, segments and ending.
void FakeLlm::play(int fd, Request& record, const Reply& r) {
  if (r.silent) return hold(fd, record);
  if (r.head_delay_ms > 0 && !pause(fd, record, r.head_delay_ms)) return;
  if (r.raw) {
    send_all(fd, record, *r.raw);
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason_of(r.status) + "\r\n";
  for (const auto& [n, v] : r.headers) head += n + ": " + v + "\r\n";
  if (r.framing == Framing::length) {
    // The length covers all segments up front, though they are written one by one: segments of 3
    // and 4 bytes announce 7. Framing::close gets no length header, so the closing connection
    // marks the end.
    std::size_t total = 0;
    for (const auto& s : r.segments) total += s.bytes.size();
    head += "Content-Length: " + std::to_string(total) + "\r\n";
  } else if (r.framing == Framing::chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  }
  head += "Connection: close\r\n\r\n";
  if (!send_all(fd, record, head)) return;

  for (const auto& seg : r.segments) {
    if (seg.delay_ms > 0 && !pause(fd, record, seg.delay_ms)) return;
    // The delay above has already been served, so an empty segment acts as a pure pause and adds
    // no entry to `write_times`.
    if (seg.bytes.empty()) continue;  // an empty chunk would end a chunked body
    std::string out = seg.bytes;
    if (r.framing == Framing::chunked) {
      char size[24];
      // Chunk sizes are written in hexadecimal: 26 bytes give "1a\r\n".
      std::snprintf(size, sizeof size, "%zx\r\n", seg.bytes.size());
      out = size + seg.bytes + "\r\n";
    }
    {
      std::lock_guard lock(mu_);
      record.write_times.push_back(Clock::now());
    }
    if (!send_all(fd, record, out)) return;
  }
  switch (r.ending) {
    case Ending::finish:
      if (r.framing == Framing::chunked) send_all(fd, record, "0\r\n\r\n");
      break;
    // Without the last chunk a chunked body looks broken off to the client. With the length
    // framing every announced byte has been sent, so this ends just like `finish`.
    case Ending::cut: break;
    case Ending::reset: {
      // Lingering on with a time of zero makes the worker's later close() send a reset and drop
      // unsent data.
      linger lg{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      break;
    }
    case Ending::hold: hold(fd, record); break;
  }
}

void FakeLlm::serve_control(int fd, const Request& req) {
  auto answer_with = [&](int status, const Json& obj) {
    std::string text = status == 204 ? "" : write_json(obj);
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
    if (status != 204) out += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
    out += "Access-Control-Allow-Origin: *\r\n";
    if (status == 204) out += "Access-Control-Allow-Methods: GET, POST, DELETE, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\n";
    out += "Connection: close\r\n\r\n" + text;
    // send_all needs a record to mark when the client has gone; control requests have none, so a
    // throwaway one is passed.
    Request scratch;
    send_all(fd, scratch, out);
  };
  std::string path = req.target.substr(0, req.target.find('?'));
  // Browsers ask with OPTIONS before some cross-origin calls; any control path gets the permission
  // headers.
  if (req.method == "OPTIONS") return answer_with(204, nullptr);
  if ((path == "/__script" || path == "/__script_plan") && req.method == "POST") {
    // All forms are converted before any is queued, so one bad form in an array gives 400 and
    // leaves the queue as it was. The batch is then added under one lock and stays in order
    // without others mixed in.
    std::vector<Reply> replies;
    try {
      Json form = req.json();
      if (form.is_array()) {
        for (const auto& one : form) replies.push_back(reply_from_json(one));
      } else {
        replies.push_back(reply_from_json(form));
      }
    } catch (const std::exception& e) {
      return answer_with(400, {{"error", e.what()}});
    }
    std::size_t queued;
    {
      std::lock_guard lock(mu_);
      if (path == "/__script_plan") {
        for (auto& r : replies) plan_queue_.push_back(std::move(r));
        queued = plan_queue_.size() - plan_head_;
      } else {
        for (auto& r : replies) queue_.push_back(std::move(r));
        queued = queue_.size() - queue_head_;
      }
    }
    return answer_with(200, {{"queued", queued}});
  }
  if (path == "/__requests" && req.method == "GET") {
    Json list = Json::array();
    {
      std::lock_guard lock(mu_);
      for (const auto& r : requests_) {
        Json headers = Json::array();
        // Pairs in an array, rather than an object, keep repeated headers and their order.
        for (const auto& [n, v] : r->headers) headers.push_back({text_json_safe(n), text_json_safe(v)});
        list.push_back({{"method", r->method}, {"target", text_json_safe(r->target)}, {"headers", headers},
                        {"body", text_json_safe(r->body)}, {"raw", text_json_safe(r->raw)},
                        {"peer_closed", r->peer_closed}});
      }
    }
    return answer_with(200, {{"requests", list}});
  }
  if (path == "/__requests" && req.method == "DELETE") {
    {
      std::lock_guard lock(mu_);
      // Queued replies stay, unlike with /__reset. A worker still playing keeps its record alive
      // through its own shared pointer.
      requests_.clear();
    }
    return answer_with(200, {{"ok", true}});
  }
  if (path == "/__reset" && req.method == "POST") {
    reset();
    return answer_with(200, {{"ok", true}});
  }
  if (path == "/__health" && req.method == "GET") {
    std::size_t queued, seen;
    {
      std::lock_guard lock(mu_);
      // Counts the ordinary queue only; waiting planning replies are not included.
      queued = queue_.size() - queue_head_;
      seen = requests_.size();
    }
    return answer_with(200, {{"ok", true}, {"queued", queued}, {"requests", seen}});
  }
  // Also reached by a known path with the wrong method, such as GET /__reset.
  answer_with(404, {{"error", "no such control path: " + path}});
}

}  // namespace tessaro::fake_llm
