// The libcurl exchange behind open_llm: a multi handle driving one easy handle, so that
// the caller pulls the body at its own pace and every wait can also watch the client.
#include "server/gateway/upstream.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "common/app_info.h"
#include "common/errors.h"
#include "common/utf8.h"

namespace tessaro::gateway {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t ERROR_EXCERPT = 1200;
// Enough bytes for 1200 code points of any encoding mistake; the rest of an error body
// is never read, so a service cannot flood memory through an error answer.
constexpr std::size_t ERROR_BODY_CAP = 64 * 1024;
constexpr int CLIENT_CHECK_MS = 100;
constexpr int CLIENT_SAFETY_MS = 1000;  // asked even when its fd stays quiet

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The URL names a scheme when it starts with letters, digits, "+", "-" or "." (the first
// a letter) followed by ":".
bool has_scheme(const std::string& url, std::string& scheme) {
  std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return true;
}

}  // namespace

struct UpstreamReply::Impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string url, body;
  char errbuf[CURL_ERROR_SIZE] = {};

  std::string buf;        // body bytes received and not yet handed out
  std::size_t head = 0;   // start of what is not handed out yet
  std::size_t scan = 0;   // buf before this offset holds no line feed past head
  std::size_t cap = SIZE_MAX;

  bool head_done = false;
  bool done = false;
  bool timed_out = false;
  bool capped = false;
  CURLcode result = CURLE_OK;
  long status = 0;

  Clock::duration timeout{};
  Clock::time_point last_data;
  curl_off_t uploaded = 0;
  bool client_noisy = false;  // the client's fd is readable without having gone

  ~Impl() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headers) curl_slist_free_all(headers);
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* me = static_cast<Impl*>(self);
    me->last_data = Clock::now();
    if (me->buf.size() - me->head >= me->cap) {
      me->capped = true;
      return 0;  // aborts the transfer; only a bounded error excerpt was wanted
    }
    me->buf.append(data, size * n);
    return size * n;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* me = static_cast<Impl*>(self);
    me->last_data = Clock::now();
    std::string_view line(data, size * n);
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(me->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {  // an interim 1xx block is followed by the real head
        me->status = code;
        me->head_done = true;
      }
    }
    return size * n;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* me = static_cast<Impl*>(self);
    if (ulnow != me->uploaded) {  // sending the body counts as traffic too
      me->uploaded = ulnow;
      me->last_data = Clock::now();
    }
    return 0;
  }

  // Our own wait for data or curl's ran out.
  bool waited_too_long() const { return timed_out || result == CURLE_OPERATION_TIMEDOUT; }

  // A reply that stopped before its end.
  [[noreturn]] void fail_reading() const {
    throw UpstreamError(waited_too_long() ? ErrorCode::upstream_timeout : ErrorCode::upstream_cut, description());
  }

  std::string description() const {
    if (timed_out) {
      auto secs = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count() / 1000.0;
      char text[96];
      std::snprintf(text, sizeof text, "timed out: no data from the service for %g s", secs);
      return text;
    }
    if (errbuf[0]) {
      std::string s = errbuf;
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      return s;
    }
    return curl_easy_strerror(result);
  }

  // Drives the transfer until `ready()` holds, the transfer ends or the wait times out.
  // Gives false when the watched client has gone.
  template <class Ready>
  bool run_until(Ready ready, const ClientWatch* watch) {
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        done = true;
        result = CURLE_FAILED_INIT;
        std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (done || ready()) return true;

      auto idle = Clock::now() - last_data;
      if (idle >= timeout) {
        timed_out = true;
        done = true;
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout - idle).count() + 1;
      int wait_ms = static_cast<int>(std::min<long long>(left, INT_MAX));
      curl_waitfd extra{};
      unsigned n_extra = 0;
      if (watch) {
        if (watch->fd >= 0 && !client_noisy) {
          extra.fd = watch->fd;
          extra.events = CURL_WAIT_POLLIN;
          n_extra = 1;
          wait_ms = std::min(wait_ms, CLIENT_SAFETY_MS);
        } else {
          wait_ms = std::min(wait_ms, CLIENT_CHECK_MS);
        }
      }
      curl_multi_poll(multi, n_extra ? &extra : nullptr, n_extra, wait_ms, nullptr);
      if (watch && watch->gone) {
        if (watch->gone()) return false;
        // Readable but still there: the client sent stray bytes. Its fd would stay
        // readable, so stop polling it and ask periodically instead.
        if (n_extra && (extra.revents & CURL_WAIT_POLLIN)) client_noisy = true;
      }
    }
  }
};

UpstreamReply::UpstreamReply(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UpstreamReply::~UpstreamReply() = default;

int UpstreamReply::status() const { return static_cast<int>(impl_->status); }

UpstreamReply::Read UpstreamReply::next_line(std::string& line, const ClientWatch* watch) {
  Impl& m = *impl_;
  for (;;) {
    std::size_t lf = m.buf.find('\n', std::max(m.scan, m.head));
    if (lf != std::string::npos) {
      line.assign(m.buf, m.head, lf - m.head);
      m.head = m.scan = lf + 1;
      if (m.head > 64 * 1024 && m.head * 2 > m.buf.size()) {
        m.buf.erase(0, m.head);
        m.head = m.scan = 0;
      }
      return Read::line;
    }
    m.scan = m.buf.size();
    if (m.done) {
      if (m.timed_out || m.result != CURLE_OK) m.fail_reading();
      if (m.head < m.buf.size()) {  // the last line may end without a line feed
        line.assign(m.buf, m.head, std::string::npos);
        m.head = m.scan = m.buf.size();
        return Read::line;
      }
      return Read::end;
    }
    if (m.buf.size() - m.head > MAX_STREAM_LINE)
      throw std::runtime_error("a line of the reply exceeds " + std::to_string(MAX_STREAM_LINE) + " bytes");
    std::size_t have = m.buf.size();
    if (!m.run_until([&] { return m.buf.size() != have; }, watch)) return Read::client_gone;
  }
}

std::string UpstreamReply::read_all() {
  Impl& m = *impl_;
  m.run_until([] { return false; }, nullptr);
  if (m.timed_out || m.result != CURLE_OK) m.fail_reading();
  return m.buf.substr(m.head);
}

std::unique_ptr<UpstreamReply> open_llm(const LlmRequest& req, double timeout_seconds, const ClientWatch* watch,
                                        double total_seconds) {
  std::string scheme;
  if (!has_scheme(req.url, scheme))
    throw UpstreamError(ErrorCode::base_url_invalid, "URL 缺少协议（应以 http:// 或 https:// 开头）：" + req.url);
  if (scheme != "http" && scheme != "https")
    throw UpstreamError(ErrorCode::base_url_invalid, "连接上游失败: unsupported URL scheme \"" + scheme + "\"");

  init_curl_once();
  auto m = std::make_unique<UpstreamReply::Impl>();
  m->url = req.url;
  m->body = req.body;
  m->timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_seconds));
  m->multi = curl_multi_init();
  m->easy = curl_easy_init();
  if (!m->multi || !m->easy) throw UpstreamError(ErrorCode::upstream_failed, "连接上游失败: cannot create an HTTP client");
  for (const auto& h : req.headers) m->headers = curl_slist_append(m->headers, h.c_str());
  // The body goes with its length at once; no "Expect: 100-continue" round trip.
  m->headers = curl_slist_append(m->headers, "Expect:");

  CURL* e = m->easy;
  long connect_ms = static_cast<long>(timeout_seconds * 1000);
  curl_easy_setopt(e, CURLOPT_URL, m->url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m->errbuf);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::max(connect_ms, 1L));
  if (total_seconds > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(static_cast<long>(total_seconds * 1000), 1L));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, m->body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m->body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, m->headers);
  std::string agent = std::string(APP_NAME) + "/" + APP_VERSION;
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &UpstreamReply::Impl::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, m.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &UpstreamReply::Impl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, m.get());
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &UpstreamReply::Impl::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, m.get());
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_multi_add_handle(m->multi, e);

  m->last_data = Clock::now();
  if (!m->run_until([&] { return m->head_done; }, watch)) throw ClientGone("客户端已断开连接");
  if (!m->head_done)
    throw UpstreamError(m->waited_too_long() ? ErrorCode::upstream_timeout : ErrorCode::upstream_unreachable,
                        "连接上游失败: " + m->description());

  if (m->status < 200 || m->status > 299) {
    m->cap = ERROR_BODY_CAP;
    m->run_until([&] { return m->buf.size() >= ERROR_BODY_CAP; }, nullptr);
    std::string text = utf8_replace_invalid(m->buf);
    throw UpstreamError(ErrorCode::upstream_status,
                        "上游错误 " + std::to_string(m->status) + ": " + std::string(cp_prefix(text, ERROR_EXCERPT)),
                        Json::object(), static_cast<int>(m->status));
  }
  return std::make_unique<UpstreamReply>(std::move(m));
}

}  // namespace tessaro::gateway
