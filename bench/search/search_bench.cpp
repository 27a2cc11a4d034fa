// Searching a course of 20,000 chunks through the search endpoint of the built server:
// GET /api/courses/{cid}/search?q=...&top_k=20, timed from sending the request to the
// last byte of the answer, for English and Chinese queries in turn. GET /api/version is
// timed beside it: the HTTP round trip that any answer costs. The first search of the
// course (which builds its index) is timed apart. Prints the medians.
//
//   search_bench [QUERIES]        (default: 200, half English, half Chinese)
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/retrieval/synthetic_course.h"
#include "bench/support/server_probe.h"
#include "server/library/course_rows.h"
#include "server/store/db.h"
#include "tests/support/server_process.h"

namespace {

using namespace tessaro;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kChunks = 20000;
constexpr std::size_t kChars = 900;
constexpr std::size_t kBookChunks = 1000;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

std::string url_component(const std::string& s) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A data directory with one course of kChunks synthetic chunks in books of kBookChunks;
// gives the course id.
std::string make_course(const fs::path& dir) {
  const store::Store s(dir / "tutor.db");
  store::init_db(s);
  const std::string cid = store::uid();
  store::Db db(s);
  library::insert_course(db, library::CourseRecord{cid, "bench", "", "", "", "", "", 0.7, "qa", store::now_iso(db)});
  const std::vector<retrieval::Document> docs = bench::synthetic_course(kChunks, kChars, 42);
  std::string rid;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const std::string file = "book-" + std::to_string(i / kBookChunks) + ".txt";
    if (i % kBookChunks == 0) {
      rid = store::uid();
      library::insert_resource(db, rid, cid, file, "txt", store::now_iso(db), static_cast<std::int64_t>(kBookChunks));
    }
    library::insert_chunk(db, cid, rid, docs[i].text, file, nullptr);
  }
  db.commit();
  return cid;
}

}  // namespace

int main(int argc, char** argv) {
  const int queries = argc > 1 ? std::max(2, std::atoi(argv[1])) : 200;
  const fs::path dir = testing::make_temp_dir("search-bench");
  const std::string cid = make_course(dir);
  testing::ServerOptions options;
  options.data_dir = dir;
  options.env["TESSARO_WARM_INDEXES"] = "0";  // the first search builds the index, timed below
  testing::ServerProcess server(options);
  const int port = server.port();
  const std::string path = "/api/courses/" + cid + "/search?top_k=20&q=";

  bench::ProseGenerator gen(7);
  std::vector<std::string> asked;
  for (int i = 0; i < queries; ++i) asked.push_back(i % 2 == 0 ? gen.english_query(3) : gen.chinese_query(7));

  std::size_t failures = 0;
  auto t0 = Clock::now();
  if (bench::get_slow(port, path + url_component(asked[0])).status != 200) ++failures;
  const double first_ms = bench::seconds_since(t0) * 1e3;

  std::vector<double> english, chinese, version;
  std::size_t hits = 0;
  for (int i = 0; i < queries; ++i) {
    t0 = Clock::now();
    const testing::HttpReply r = bench::get_slow(port, path + url_component(asked[static_cast<std::size_t>(i)]));
    (i % 2 == 0 ? english : chinese).push_back(bench::seconds_since(t0) * 1e3);
    if (r.status != 200) ++failures;
    else hits += r.json()["hits"].size();
    t0 = Clock::now();
    if (bench::get_slow(port, "/api/version").status != 200) ++failures;
    version.push_back(bench::seconds_since(t0) * 1e3);
  }
  server.kill_now();
  fs::remove_all(dir);

  std::printf("a course of %zu chunks of %zu code points, %d queries (hits per answer: %.1f)\n", kChunks, kChars,
              queries, static_cast<double>(hits) / queries);
  std::printf("first search (builds the index): %.1f ms\n\n", first_ms);
  std::printf("%-40s %9s %9s\n", "request", "p50 ms", "p90 ms");
  std::printf("%-40s %9.2f %9.2f\n", "search, English (3 words)", percentile(english, 0.5), percentile(english, 0.9));
  std::printf("%-40s %9.2f %9.2f\n", "search, Chinese (4 ideographs)", percentile(chinese, 0.5),
              percentile(chinese, 0.9));
  std::printf("%-40s %9.2f %9.2f\n", "GET /api/version (the round trip)", percentile(version, 0.5),
              percentile(version, 0.9));
  std::vector<double> all = english;
  all.insert(all.end(), chinese.begin(), chinese.end());
  std::printf("\nsearch p50 = %.2f ms  (target < 5)\n", percentile(all, 0.5));
  if (failures) std::printf("failures: %zu\n", failures);
  return failures ? 1 : 0;
}
