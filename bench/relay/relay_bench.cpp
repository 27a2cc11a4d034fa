// Streamed relay figures through the built server, the fake service behind it:
//   - latency from the service beginning to write a piece to the learner having its
//     event, p50/p99, next to the same service read directly (no relay in between);
//   - events per second on one stream fed as fast as the service can write;
//   - 200 streams held open at once, in rounds: every one complete and error-free,
//     the server's resident memory and threads at the peak and after each round.
//   relay_bench [latency-pieces] [throughput-pieces] [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fake_llm/fake_llm.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

using namespace tessaro;
using Clock = std::chrono::steady_clock;

namespace {

// One open connection reading an event stream, timing each complete event that holds
// `needle` (a piece of answer text) when its last byte arrives.
struct Reader {
  int fd = -1;
  std::string needle;
  std::string buf;
  std::size_t next = 0;
  std::vector<Clock::time_point> times;
  bool closed = false;

  Reader(int port, const std::string& request, std::string piece_needle) : needle(std::move(piece_needle)) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  Reader(Reader&& o) noexcept
      : fd(o.fd), needle(std::move(o.needle)), buf(std::move(o.buf)), next(o.next), times(std::move(o.times)),
        closed(o.closed) {
    o.fd = -1;
  }
  ~Reader() {
    if (fd >= 0) ::close(fd);
  }
  // One read; false once the server has closed.
  bool pump() {
    char chunk[65536];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed = true;
      return false;
    }
    auto now = Clock::now();
    buf.append(chunk, static_cast<std::size_t>(n));
    for (;;) {
      std::size_t at = buf.find(needle, next);
      if (at == std::string::npos) break;
      std::size_t end = buf.find("\n\n", at);
      if (end == std::string::npos) break;
      times.push_back(now);
      next = end + 2;
    }
    return true;
  }
  void drain() {
    while (pump()) {
    }
  }
};

std::string http_post(int port, const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + testing::token_line() +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string chat_request(int server_port, const fake_llm::FakeLlm& llm) {
  Json body = {{"baseUrl", llm.base_url()}, {"apiKey", "sk-bench"}, {"model", "m"},
               {"messages", Json::array({{{"role", "user"}, {"content", "讲讲系统思维"}}})}, {"stream", true}};
  return http_post(server_port, "/api/chat", write_json(body));
}

const std::string kRelayedPiece = "data: {\"delta\": ";
const std::string kServicePiece = "\"delta\":{\"content\":";

std::vector<std::string> pieces(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(i % 2 ? "系统" : "think ");
  return out;
}

struct Percentiles {
  double p50, p99, max;
};

Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double p) { return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))]; };
  return {at(0.5), at(0.99), v.back()};
}

// Service write to event arrival for each piece; piece k is the service's segment k + 1
// (segment 0 announces the role).
std::vector<double> latencies_us(const Reader& r, const fake_llm::Request& rec) {
  std::vector<double> out;
  for (std::size_t k = 0; k < r.times.size() && k + 1 < rec.write_times.size(); ++k)
    out.push_back(std::chrono::duration<double, std::micro>(r.times[k] - rec.write_times[k + 1]).count());
  return out;
}

long proc_field(int pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int latency_pieces = argc > 1 ? std::stoi(argv[1]) : 2000;
  const int throughput_pieces = argc > 2 ? std::stoi(argv[2]) : 100000;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
  testing::ServerProcess server;
  fake_llm::FakeLlm llm;
  const int port = server.port();

  // Latency: pieces 2 ms apart, so that none waits behind another.
  {
    fake_llm::StreamOptions spaced{.delay_ms = 2};
    llm.push(fake_llm::stream(pieces(latency_pieces), spaced));
    Reader relayed(port, chat_request(port, llm), kRelayedPiece);
    relayed.drain();
    std::vector<double> via = latencies_us(relayed, llm.requests().back());

    llm.push(fake_llm::stream(pieces(latency_pieces), spaced));
    Json body = {{"model", "m"}, {"messages", Json::array()}, {"stream", true}};
    Reader direct(llm.port(), http_post(llm.port(), "/v1/chat/completions", write_json(body)), kServicePiece);
    direct.drain();
    std::vector<double> alone = latencies_us(direct, llm.requests().back());

    if (via.size() != static_cast<std::size_t>(latency_pieces) || alone.size() != via.size()) {
      std::fprintf(stderr, "latency run incomplete: %zu relayed, %zu direct of %d\n", via.size(), alone.size(),
                   latency_pieces);
      return 1;
    }
    Percentiles v = percentiles(via), a = percentiles(alone);
    std::printf("latency over %d pieces (microseconds)        p50      p99      max\n", latency_pieces);
    std::printf("  service -> server relay -> learner     %8.1f %8.1f %8.1f\n", v.p50, v.p99, v.max);
    std::printf("  service -> learner, no relay           %8.1f %8.1f %8.1f\n", a.p50, a.p99, a.max);
    std::printf("  added by the relay (difference)        %8.1f %8.1f\n", v.p50 - a.p50, v.p99 - a.p99);
  }

  // Throughput: one stream, the service writing pieces back to back.
  {
    llm.push(fake_llm::stream(pieces(throughput_pieces)));
    Reader r(port, chat_request(port, llm), kRelayedPiece);
    r.drain();
    if (r.times.size() != static_cast<std::size_t>(throughput_pieces)) {
      std::fprintf(stderr, "throughput run incomplete: %zu of %d events\n", r.times.size(), throughput_pieces);
      return 1;
    }
    double secs = std::chrono::duration<double>(r.times.back() - r.times.front()).count();
    std::printf("one stream: %d events in %.3f s = %.0f events/s\n", throughput_pieces, secs,
                static_cast<double>(throughput_pieces - 1) / secs);
  }

  // 200 streams at once, 100 pieces 30 ms apart each (about 3 s held open), round after round.
  const int streams = 200, per_stream = 100;
  long rss_before = proc_field(server.pid(), "VmRSS:");
  std::printf("%d streams at once, %d pieces each; server RSS before: %ld kB\n", streams, per_stream, rss_before);
  for (int round = 1; round <= rounds; ++round) {
    fake_llm::StreamOptions slow{.delay_ms = 30};
    for (int i = 0; i < streams; ++i) llm.push(fake_llm::stream(pieces(per_stream), slow));
    std::vector<Reader> readers;
    for (int i = 0; i < streams; ++i) readers.emplace_back(port, chat_request(port, llm), kRelayedPiece);
    long peak_rss = 0, peak_threads = 0, open_together = 0;
    std::vector<pollfd> fds(readers.size());
    auto last_sample = Clock::now() - std::chrono::seconds(1);
    for (;;) {
      std::size_t open = 0;
      for (std::size_t i = 0; i < readers.size(); ++i) {
        fds[i] = {readers[i].closed ? -1 : readers[i].fd, POLLIN, 0};
        open += !readers[i].closed;
      }
      if (open == 0) break;
      if (Clock::now() - last_sample > std::chrono::milliseconds(100)) {
        last_sample = Clock::now();
        peak_rss = std::max(peak_rss, proc_field(server.pid(), "VmRSS:"));
        peak_threads = std::max(peak_threads, proc_field(server.pid(), "Threads:"));
        open_together = std::max<long>(open_together, llm.open_connections());
      }
      ::poll(fds.data(), fds.size(), 100);
      for (std::size_t i = 0; i < readers.size(); ++i)
        if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) readers[i].pump();
    }
    int complete = 0, errors = 0;
    for (const auto& r : readers) {
      bool ends = r.buf.ends_with("data: [DONE]\n\n");
      complete += ends && r.times.size() == static_cast<std::size_t>(per_stream);
      errors += r.buf.find("data: {\"error\"") != std::string::npos || !r.buf.starts_with("HTTP/1.0 200");
    }
    readers.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("  round %d: %d/%d complete, %d with errors, %ld service connections open together; "
                "server peak RSS %ld kB, peak threads %ld, RSS after %ld kB\n",
                round, complete, streams, errors, open_together, peak_rss, peak_threads,
                proc_field(server.pid(), "VmRSS:"));
    if (complete != streams || errors) return 1;
  }
  return 0;
}
