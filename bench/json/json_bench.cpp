// parse_json (as request bodies and bundles' meta.json are read: depth limit 512, long
// strings set aside) on 1, 2, 4, 8 and 16 MiB of each shape, beside nlohmann's plain
// ordered_json::parse of the same bytes (no depth limit, no callback), in one run:
//   small objects   [{},{},...]
//   small arrays    [[],[],...]
//   deep objects    [{"a":{"a":...1...}},...], each 511 objects deep (the array is the 512th level)
//   meta.json       a bundle's metadata: a course and its resources, written as an export writes it
//   wide object     {"k0":0,"k1":1,...}, one object of many keys
// Each figure is the best of R runs. The values read are compared; a difference exits 1.
// A reader that passes 20 s at one size is not run at the larger ones.
//
//   build/bench/json/json_bench [--callback] [R (3)]
// --callback adds the callback reader (nlohmann's DOM parser with a parse callback).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/reference/json_callback_reader.h"
#include "common/json_writer.h"

namespace {

using namespace tessaro;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr double kBudgetSeconds = 20;

std::string repeat_to(const std::string& open, const std::string& unit, const std::string& last,
                      const std::string& close, std::size_t size) {
  std::string out = open;
  while (out.size() + unit.size() + last.size() + close.size() < size) out += unit;
  return out + last + close;
}

std::string deep_chain() {
  std::string s;
  for (std::size_t i = 0; i + 1 < kMaxInputDepth; ++i) s += "{\"a\":";
  s += "1";
  s.append(kMaxInputDepth - 1, '}');
  return s;
}

std::string hex_id(std::size_t i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(i) * 0x9E3779B97F4A7C15ULL,
                static_cast<unsigned long long>(i + 7) * 0xC2B2AE3D27D4EB4FULL);
  return buf;
}

// A bundle's meta.json with resources enough for `size` bytes, in the export's form.
std::string meta_json(std::size_t size) {
  static const char* kNames[] = {"线性代数讲义 第%zu章.pdf", "lecture-notes-week-%zu.pdf", "习题与解答 %zu.txt",
                                 "reading_%zu.md"};
  static const char* kTypes[] = {"pdf", "pdf", "txt", "md"};
  Json meta = Json::object();
  meta["app"] = "tessaro";
  meta["app_version"] = "1.4.0";
  meta["exported_at"] = "2025-01-04 15:26:08";
  meta["course"] = Json{{"name", "线性代数"}, {"desc", "大一下学期，配合教材与讲义"}, {"provider", "custom"},
                        {"base_url", "https://llm.example.com/v1"}, {"model", "fake-model"},
                        {"temperature", 0.7}, {"teaching_mode", "socratic"}};
  meta["resources"] = Json::array();
  const auto resource = [](std::size_t i) {
    char name[128], added[128];
    std::snprintf(name, sizeof name, kNames[i % 4], i + 1);
    std::snprintf(added, sizeof added, "2024-%02zu-%02zu %02zu:%02zu:%02zu", i % 12 + 1, i % 28 + 1, i % 24,
                  i % 60, (i * 7) % 60);
    return Json{{"id", hex_id(i)}, {"filename", name}, {"rtype", kTypes[i % 4]}, {"added_at", added},
                {"chunk_count", 40 + (i * 37) % 900}};
  };
  const std::size_t per_resource = write_json(resource(0), {.indent = 2}).size() + 12;
  for (std::size_t i = 0; i * per_resource < size; ++i) meta["resources"].push_back(resource(i));
  return write_json(meta, {.indent = 2});
}

struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> make;
};

struct Reader {
  const char* name;
  std::function<Json(const std::string&)> read;
  bool over_budget = false;
};

// The best of `rounds` runs, in seconds, and the value read.
double best_time(const Reader& r, const std::string& text, int rounds, Json& value) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    Json v = r.read(text);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
    value = std::move(v);
    if (s > kBudgetSeconds) break;  // one run of a slow reader says enough
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  bool with_callback = false;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--callback") == 0) with_callback = true;
    else rounds = std::max(1, std::atoi(argv[i]));
  }
  const Shape shapes[] = {
      {"small objects", [](std::size_t n) { return repeat_to("[", "{},", "{}", "]", n); }},
      {"small arrays", [](std::size_t n) { return repeat_to("[", "[],", "[]", "]", n); }},
      {"deep objects", [](std::size_t n) { return repeat_to("[", deep_chain() + ",", deep_chain(), "]", n); }},
      {"meta.json", meta_json},
      {"wide object",
       [](std::size_t n) {
         std::string s = "{";
         for (std::size_t i = 0; s.size() + 32 < n; ++i)
           s += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
         return s + "\"end\":0}";
       }},
  };
  int failed = 0;
  std::printf("%-14s %7s | %9s %7s | %9s %7s | %6s", "shape", "MiB", "ours ms", "MB/s", "plain ms", "MB/s",
              "ratio");
  if (with_callback) std::printf(" | %11s", "callback ms");
  std::printf("\n");
  for (const Shape& shape : shapes) {
    std::vector<Reader> readers = {
        {"ours", [](const std::string& t) { return parse_json(t, kMaxInputDepth); }},
        {"plain", [](const std::string& t) { return Json::parse(t); }},
    };
    if (with_callback)
      readers.push_back({"callback", [](const std::string& t) {
                           return reference::callback_parse_json(t, kMaxInputDepth, 64 * 1024);
                         }});
    for (std::size_t mib : {1, 2, 4, 8, 16}) {
      const std::string text = shape.make(mib * kMiB);
      std::printf("%-14s %7.2f", shape.name, static_cast<double>(text.size()) / kMiB);
      std::vector<std::optional<double>> seconds;
      std::optional<Json> first;
      for (Reader& r : readers) {
        if (r.over_budget) {
          seconds.push_back(std::nullopt);
          continue;
        }
        Json value;
        const double s = best_time(r, text, rounds, value);
        seconds.push_back(s);
        if (s > kBudgetSeconds) r.over_budget = true;
        if (!first) first = std::move(value);
        else if (value != *first) {
          std::fprintf(stderr, "%s at %zu MiB: %s reads another value\n", shape.name, mib, r.name);
          failed = 1;
        }
      }
      const auto cell = [&](const std::optional<double>& s) {
        if (s) std::printf(" | %9.1f %7.1f", *s * 1000, static_cast<double>(text.size()) / 1e6 / *s);
        else std::printf(" | %9s %7s", "skipped", "");
      };
      cell(seconds[0]);
      cell(seconds[1]);
      if (seconds[0] && seconds[1]) std::printf(" | %6.2f", *seconds[0] / *seconds[1]);
      else std::printf(" | %6s", "");
      if (with_callback) {
        if (seconds[2]) std::printf(" | %11.1f", *seconds[2] * 1000);
        else std::printf(" | %11s", "skipped");
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return failed;
}
