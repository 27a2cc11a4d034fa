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
//   bundle_bench [SERVER_BINARY] [LINES]
#include <sqlite3.h>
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

}  // namespace

int main(int argc, char** argv) {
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
