// Drives one fresh server per case with a bundle import (POST /api/courses/import) that
// costs much to read:
//   meta_bomb    a 3 MB request whose "meta.json" inflates to 2.2 GB of zero bytes;
//   chunks_bomb  the same in "chunks.jsonl";
//   large_field  a "meta.json" whose course description inflates to 200 MB, and the
//                course list afterwards;
//   lines        a book of 1,000,000 chunk lines (synthetic prose);
// and, beside the bundles, deep_body: 47 MB of "[" posted as a new course.
// For each: the answer, its time and the server's peak resident memory (VmHWM). While the
// request runs, the server's VmRSS is sampled and its database watched for the new
// course, so the peak up to the commit and the peak of the index build after it are
// told apart. Prints one "case.key=value" line per figure.
//
// With "round_trip" first, only this instead: a course of BOOKS originals of 60 MiB of
// random bytes (18 by default, a bundle of 1.1 GB) is imported into one server, exported
// with its books by a second on the same data (so that each peak is one request's) and
// imported into a third; the bench sends and receives through files, and prints each
// server's idle and peak memory, each step's time and size, and whether the books came
// through unchanged. Needs about 7 GB of disk under the temporary folder.
//
//   bundle_bench [SERVER_BINARY] [LINES]
//   bundle_bench round_trip [SERVER_BINARY] [BOOKS]
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/retrieval/synthetic_course.h"
#include "bench/support/server_probe.h"
#include "common/base64.h"
#include "common/fd_io.h"
#include "common/json_writer.h"
#include "tests/support/server_process.h"

namespace {

using namespace tessaro;
using namespace tessaro::bench;
using testing::HttpReply;
using testing::ServerOptions;
using testing::ServerProcess;

constexpr zip_uint64_t kBombBytes = 2'200'000'000;

// An entry: its text, or `zeros` zero bytes made while the archive is written.
struct Entry {
  std::string name;
  std::string text;
  zip_uint64_t zeros = 0;
};

// libzip source of zero bytes, so the 2.2 GB never exist here.
struct Zeros {
  zip_uint64_t size = 0, pos = 0;
};

zip_int64_t zeros_source(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* z = static_cast<Zeros*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: z->pos = 0; return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t n = std::min(len, z->size - z->pos);
      std::memset(data, 0, n);
      z->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE;
      st->size = z->size;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    default: return -1;
  }
}

// The archive of `entries` in order, deflated, written through a temporary file.
std::string archive(const std::vector<Entry>& entries) {
  const std::filesystem::path dir = testing::make_temp_dir("tessaro-bundle-bench");
  const std::string path = (dir / "b.zip").string();
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open");
  std::vector<Zeros> zeros(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    zeros[i].size = e.zeros;
    zip_source_t* src = e.zeros ? zip_source_function(za, zeros_source, &zeros[i])
                                : zip_source_buffer(za, e.text.data(), e.text.size(), 0);
    if (!src || zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add");
  }
  if (zip_close(za) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(za));
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::remove_all(dir);
  return ss.str();
}

std::string import_body(const std::string& bundle) {
  Json body = Json::object();
  body["data"] = base64_encode(bundle);
  return body.dump();
}

// `n` chunk lines of synthetic prose, as an export writes them.
std::string chunk_lines(std::size_t n) {
  std::string lines;
  for (const retrieval::Document& d : synthetic_course(n, 150, 42)) {
    if (!lines.empty()) lines.push_back('\n');
    lines += write_json(Json{{"resource_id", "r1"}, {"chapter", d.chapter}, {"page", d.page ? Json(*d.page) : Json()}, {"text", d.text}});
  }
  return lines;
}

// The number of courses in the server's database, read beside it.
class CourseCount {
 public:
  explicit CourseCount(const std::filesystem::path& data_dir) {
    sqlite3_open_v2((data_dir / "tutor.db").c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db_, 1000);
  }
  ~CourseCount() { sqlite3_close(db_); }
  long long now() {
    sqlite3_stmt* st = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM courses", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
};

void print(const char* name, const char* key, const std::string& value) {
  std::printf("%s.%s=%s\n", name, key, value.c_str());
}
void print_mib(const char* name, const char* key, long kib) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", kib / 1024.0);
  print(name, key, buf);
}
void print_seconds(const char* name, const char* key, double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  print(name, key, buf);
}

// Posts `body` to `target` of a fresh server and prints the figures; gives the server's
// port to `after` for a look once the request is answered.
template <class After>
void run_case(const char* name, const std::filesystem::path& binary, const std::string& target,
              const std::string& body, After after) {
  ServerOptions options;
  if (!binary.empty()) options.binary = binary;
  ServerProcess server(options);
  print(name, "request_bytes", std::to_string(body.size()));
  print_mib(name, "rss_mib_idle", proc_status_kib(server.pid(), "VmRSS:"));

  CourseCount courses(server.data_dir());
  const long long before = courses.now();
  std::atomic<bool> done{false};
  long hwm_at_commit = -1, max_rss_after_commit = -1;
  double commit_s = -1;
  const auto t0 = std::chrono::steady_clock::now();
  std::thread sampler([&] {
    for (int tick = 0; !done; ++tick) {
      if (hwm_at_commit < 0 && tick % 4 == 0 && courses.now() > before) {
        hwm_at_commit = proc_status_kib(server.pid(), "VmHWM:");
        commit_s = seconds_since(t0);
      } else if (hwm_at_commit >= 0) {
        max_rss_after_commit = std::max(max_rss_after_commit, proc_status_kib(server.pid(), "VmRSS:"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  HttpReply r = post_slow(server.port(), target, body);
  const double seconds = seconds_since(t0);
  done = true;
  sampler.join();

  print(name, "status", std::to_string(r.status));
  print(name, "answer", r.body.substr(0, 160));
  print_seconds(name, "seconds", seconds);
  print_mib(name, "peak_rss_mib", proc_status_kib(server.pid(), "VmHWM:"));
  if (hwm_at_commit >= 0) {
    print_seconds(name, "commit_seconds", commit_s);
    print_mib(name, "peak_rss_mib_to_commit", hwm_at_commit);
    print_mib(name, "peak_rss_mib_after_commit", max_rss_after_commit);
  }
  after(server.port());
  std::fflush(stdout);
}

namespace fs = std::filesystem;

constexpr zip_uint64_t kBookBytes = 60u << 20;  // the largest original a bundle may carry

// libzip source of `size` bytes that do not compress, made while the archive is written.
struct Noise {
  zip_uint64_t size = 0, pos = 0, seed = 0;
};

zip_int64_t noise_source(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* z = static_cast<Noise*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: z->pos = 0; return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t n = std::min(len, z->size - z->pos);
      auto* out = static_cast<unsigned char*>(data);
      std::uint64_t word = 0;
      for (zip_uint64_t i = 0; i < n; ++i) {
        const zip_uint64_t at = z->pos + i;
        if (i == 0 || at % 8 == 0) {  // splitmix64 of the 8-byte word's index
          word = at / 8 * 0x9E3779B97F4A7C15ull + z->seed;
          word = (word ^ (word >> 30)) * 0xBF58476D1CE4E5B9ull;
          word = (word ^ (word >> 27)) * 0x94D049BB133111EBull;
          word ^= word >> 31;
        }
        out[i] = static_cast<unsigned char>(word >> (at % 8 * 8));
      }
      z->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE;
      st->size = z->size;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    default: return -1;
  }
}

// A bundle of `books` text originals of random bytes, stored as they are, at `path`.
void write_book_bundle(const fs::path& path, int books) {
  Json resources = Json::array();
  for (int i = 0; i < books; ++i) resources.push_back({{"id", "b" + std::to_string(i)}, {"rtype", "txt"}});
  const std::string meta = write_json(Json{{"course", {{"name", "round trip"}}}, {"resources", resources}});
  const std::string lines = R"({"resource_id": "b0", "text": "one line"})";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open");
  std::vector<Noise> noise(static_cast<std::size_t>(books));
  auto add = [&](const std::string& name, zip_source_t* src, zip_int32_t method) {
    const zip_int64_t i = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (i < 0 || zip_set_file_compression(za, static_cast<zip_uint64_t>(i), method, 0) != 0)
      throw std::runtime_error("zip_file_add " + name);
  };
  add("meta.json", zip_source_buffer(za, meta.data(), meta.size(), 0), ZIP_CM_DEFLATE);
  add("chunks.jsonl", zip_source_buffer(za, lines.data(), lines.size(), 0), ZIP_CM_DEFLATE);
  for (int i = 0; i < books; ++i) {
    noise[static_cast<std::size_t>(i)] = {kBookBytes, 0, static_cast<zip_uint64_t>(i + 1)};
    add("books/b" + std::to_string(i) + ".txt", zip_source_function(za, noise_source, &noise[static_cast<std::size_t>(i)]),
        ZIP_CM_STORE);
  }
  if (zip_close(za) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(za));
}

// Status and body of the answer read from `fd` until the server closes, the body going
// to `body_file` when one is given (else kept).
HttpReply read_answer(int fd, const fs::path& body_file = {}) {
  HttpReply r;
  std::ofstream out;
  if (!body_file.empty()) out.open(body_file, std::ios::binary);
  std::string head, first;
  bool in_body = false;
  char buf[1 << 16];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    std::string_view piece(buf, static_cast<std::size_t>(n));
    if (!in_body) {
      head.append(piece);
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      in_body = true;
      r.status = std::stoi(head.substr(9, 3));
      first = head.substr(end + 4);
      piece = first;
    }
    if (out.is_open()) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    } else {
      r.body.append(piece);
    }
  }
  ::close(fd);
  return r;
}

// POST /api/courses/import of {"data": Base64 of the file}, encoded a piece at a time.
HttpReply import_file(int port, const fs::path& bundle) {
  const std::uint64_t size = fs::file_size(bundle);
  const std::string open = "{\"data\": \"", close = "\"}";
  const std::uint64_t length = open.size() + (size + 2) / 3 * 4 + close.size();
  const int fd = testing::tcp_connect(port);
  const std::string head = "POST /api/courses/import HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                           testing::token_line() + "Content-Type: application/json\r\nContent-Length: " +
                           std::to_string(length) + "\r\n\r\n" + open;
  bool sent = send_all(fd, head);
  std::ifstream in(bundle, std::ios::binary);
  std::string piece(3u << 20, '\0');
  while (sent && in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    sent = send_all(fd, base64_encode(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount()))));
  }
  if (sent) send_all(fd, close);
  return read_answer(fd);
}

// GET of `target`, its body written to `file`.
HttpReply get_to_file(int port, const std::string& target, const fs::path& file) {
  const int fd = testing::tcp_connect(port);
  send_all(fd, testing::request_text(port, "GET", target));
  return read_answer(fd, file);
}

// The books folder's originals as (size, checksum) pairs, sorted: the same books under
// any ids.
std::vector<std::pair<std::uintmax_t, std::uint64_t>> book_digests(const fs::path& data_dir) {
  std::vector<std::pair<std::uintmax_t, std::uint64_t>> out;
  for (const auto& e : fs::directory_iterator(data_dir / "books")) {
    std::ifstream in(e.path(), std::ios::binary);
    std::uint64_t h = 1469598103934665603ull;
    std::string buf(1 << 20, '\0');
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      for (std::streamsize i = 0; i < in.gcount(); ++i) h = (h ^ static_cast<unsigned char>(buf[static_cast<std::size_t>(i)])) * 1099511628211ull;
    }
    out.emplace_back(fs::file_size(e.path()), h);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// One step of the round trip: the server's idle and peak memory and the step's time.
template <class Step>
HttpReply measured(const char* name, const ServerProcess& server, Step step) {
  print_mib(name, "rss_mib_idle", proc_status_kib(server.pid(), "VmRSS:"));
  const auto t0 = std::chrono::steady_clock::now();
  HttpReply r = step();
  print_seconds(name, "seconds", seconds_since(t0));
  print(name, "status", std::to_string(r.status));
  print_mib(name, "peak_rss_mib", proc_status_kib(server.pid(), "VmHWM:"));
  if (r.status != 200) print(name, "answer", r.body.substr(0, 300));
  std::fflush(stdout);
  return r;
}

int round_trip(const fs::path& binary, int books) {
  const fs::path dir = testing::make_temp_dir("tessaro-bundle-round-trip");
  const fs::path bundle = dir / "in.tutorbundle", exported = dir / "out.tutorbundle", data = dir / "data";
  write_book_bundle(bundle, books);
  print("round_trip", "bundle_bytes", std::to_string(fs::file_size(bundle)));
  ServerOptions options;
  if (!binary.empty()) options.binary = binary;
  options.env["TESSARO_WARM_INDEXES"] = "0";
  int status = 1;
  std::string cid;
  {
    ServerOptions first = options;
    first.data_dir = data;
    ServerProcess server(first);
    HttpReply r = measured("import", server, [&] { return import_file(server.port(), bundle); });
    if (r.status == 200) cid = Json::parse(r.body)["id"];
  }
  if (!cid.empty()) {
    ServerOptions second = options;
    second.data_dir = data;
    ServerProcess server(second);
    HttpReply r = measured("export", server, [&] {
      return get_to_file(server.port(), "/api/courses/" + cid + "/export?with_books=1", exported);
    });
    print("export", "bytes", std::to_string(fs::file_size(exported)));
    if (r.status == 200) {
      ServerProcess other(options);
      HttpReply back = measured("import_again", other, [&] { return import_file(other.port(), exported); });
      const bool same = back.status == 200 && book_digests(other.data_dir()) == book_digests(data);
      print("round_trip", "books_unchanged", same ? "yes" : "no");
      status = same ? 0 : 1;
    }
  }
  fs::remove_all(dir);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "round_trip")
    return round_trip(argc > 2 ? argv[2] : "", argc > 3 ? std::stoi(argv[3]) : 18);
  const std::filesystem::path binary = argc > 1 ? argv[1] : "";
  const std::size_t lines = argc > 2 ? std::stoul(argv[2]) : 1'000'000;
  const std::string small_meta = write_json(Json{{"course", {{"name", "bench"}}}});
  auto nothing = [](int) {};

  const std::string import = "/api/courses/import";
  run_case("meta_bomb", binary, import, import_body(archive({{"meta.json", "", kBombBytes}, {"chunks.jsonl", ""}})),
           nothing);
  run_case("chunks_bomb", binary, import,
           import_body(archive({{"meta.json", small_meta}, {"chunks.jsonl", "", kBombBytes}})), nothing);
  {
    const Json meta = {{"course", {{"name", "large"}, {"desc", std::string(200'000'000, 'd')}}}};
    run_case("large_field", binary, import,
             import_body(archive({{"meta.json", write_json(meta)}, {"chunks.jsonl", ""}})), [](int port) {
               const auto t0 = std::chrono::steady_clock::now();
               HttpReply list = get_slow(port, "/api/courses");
               print_seconds("large_field", "list_seconds", seconds_since(t0));
               print("large_field", "list_bytes", std::to_string(list.body.size()));
             });
  }
  run_case("lines", binary, import,
           import_body(archive({{"meta.json", small_meta}, {"chunks.jsonl", chunk_lines(lines)}})), nothing);
  // Not a bundle: 47 MB of "[" as the body of a course creation.
  run_case("deep_body", binary, "/api/courses", std::string(47'000'000, '['), nothing);
  return 0;
}
