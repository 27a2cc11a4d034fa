// OCR of scanned pages in one run on the same page images: the upload endpoint of the
// built server (the pages put into image-only PDFs, one per book) with its own worker
// count and with one worker, and the `tesseract` command (a process per page, with the
// same languages and OMP_THREAD_LIMIT=1) one page after another and as many at once as
// the server has workers; also the command with eng alone on the English book, which is
// what the server reads a book in Latin script with once it has seen it is one. Prints the character error rate of each against the books'
// own text layers, pages per second, and the ratios the targets are stated in; also how
// long GET /api/version took while the server recognised.
//
//   ocr_bench ZH.pdf EN.pdf [PAGES]        (default 30 pages of each)
//
// The error rate (text_error.h) is edits over the reference's characters, in code points,
// summed over the pages, after a normalisation both readers get alike; the order of
// columns and running heads does not count. Beside it, "plain" is the bare Levenshtein
// distance of the whole page without white space, in NFKC form, as first measured.
#include <sqlite3.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/ocr/scanned_book.h"
#include "bench/ocr/text_error.h"
#include "bench/support/server_probe.h"
#include "common/base64.h"
#include "common/parallel.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "server/library/ocr_engine.h"
#include "tests/support/server_process.h"

namespace {

using namespace tessaro;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::u32string without_space(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  std::string normal;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8_replace_invalid(text));
  if (U_SUCCESS(status)) u = nfkc->normalize(u, status);
  u.toUTF8String(normal);
  std::u32string out;
  for (char32_t c : to_u32(normal))
    if (!(c == ' ' || (c >= 0x09 && c <= 0x0d) || is_unicode_space(c))) out += c;
  return out;
}

std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// Summed over the pages: errors over reference characters.
double error_rate(const std::vector<std::string>& reference, const std::vector<std::string>& read) {
  std::size_t errors = 0, chars = 0;
  for (std::size_t k = 0; k < reference.size(); ++k) {
    const bench::TextError e = bench::text_error(reference[k], k < read.size() ? read[k] : "");
    errors += e.errors;
    chars += e.reference;
  }
  return chars ? static_cast<double>(errors) / static_cast<double>(chars) : 0;
}

double plain_error_rate(const std::vector<std::string>& reference, const std::vector<std::string>& read) {
  std::size_t errors = 0, chars = 0;
  for (std::size_t k = 0; k < reference.size(); ++k) {
    const std::u32string ref = without_space(reference[k]);
    errors += edit_distance(ref, without_space(k < read.size() ? read[k] : ""));
    chars += ref.size();
  }
  return chars ? static_cast<double>(errors) / static_cast<double>(chars) : 0;
}

std::string run_tesseract(const fs::path& png, const std::string& languages) {
  const std::string cmd = "OMP_THREAD_LIMIT=1 tesseract '" + png.string() + "' stdout --dpi " +
                          std::to_string(library::kOcrDpi) + " -l " + languages + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Each page's text again from its chunks: windows of 900 code points that begin every
// 780, so each chunk after a page's first adds what follows its first 120.
std::vector<std::string> page_texts(const fs::path& data_dir, const std::string& resource_id, int pages) {
  std::vector<std::string> out(static_cast<std::size_t>(pages));
  sqlite3* db = nullptr;
  sqlite3_open_v2((data_dir / "tutor.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT page, text FROM chunks WHERE resource_id = ? ORDER BY id", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, resource_id.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const int page = sqlite3_column_int(st, 0);
    const std::string text = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    if (page < 1 || page > pages) continue;
    std::string& t = out[static_cast<std::size_t>(page - 1)];
    t += t.empty() ? text : std::string(text.substr(cp_offset(text, 120)));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

struct Book {
  std::string lang;
  bench::ScannedBook scan;
};

// What one way of reading gave: each book's page texts and seconds.
struct Run {
  std::map<std::string, std::vector<std::string>> read;
  std::map<std::string, double> seconds;
  double total() const {
    double t = 0;
    for (const auto& [lang, s] : seconds) t += s;
    return t;
  }
};

// Both books uploaded one after the other to a server of its own (`workers` OCR workers,
// 0: its default), while GET /api/version is timed into `version_ms` when given.
Run server_run(const std::vector<Book>& books, int count, unsigned workers, std::vector<double>* version_ms) {
  testing::ServerOptions options;
  if (workers) options.env["TESSARO_OCR_WORKERS"] = std::to_string(workers);
  testing::ServerProcess server(options);
  const int port = server.port();
  const std::string cid =
      testing::http_post_json(port, "/api/courses", Json{{"name", "OCR"}}).json()["id"].get<std::string>();
  std::atomic<bool> uploading{true};
  std::thread prober([&] {
    while (uploading && version_ms) {
      const auto t0 = Clock::now();
      testing::http_get(port, "/api/version");
      version_ms->push_back(bench::seconds_since(t0) * 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  Run run;
  for (const Book& b : books) {
    Json body{{"filename", b.lang + "-scan.pdf"}, {"data", base64_encode(b.scan.pdf)}};
    const auto t0 = Clock::now();
    testing::HttpReply r =
        bench::post_slow(port, "/api/courses/" + cid + "/resources?upload_id=bench-" + b.lang, body.dump());
    run.seconds[b.lang] = bench::seconds_since(t0);
    if (r.status != 200 || !r.json().contains("resource_id")) {
      std::fprintf(stderr, "ocr_bench: upload of %s answered %d %s\n", b.lang.c_str(), r.status, r.body.c_str());
      std::exit(1);
    }
    const Json progress = testing::http_get(port, "/api/uploads/bench-" + b.lang).json();
    std::printf("server (%s workers) %s: %s\n", workers ? std::to_string(workers).c_str() : "default", b.lang.c_str(),
                progress.dump().c_str());
    std::fflush(stdout);
    run.read[b.lang] = page_texts(server.data_dir(), r.json()["resource_id"], count);
  }
  uploading = false;
  prober.join();
  return run;
}

// The language data and the workers as the server started here finds them.
std::string server_tessdata() { return library::tessdata_dir(std::getenv("TESSDATA_PREFIX")); }
std::string server_languages() { return library::ocr_languages(server_tessdata()); }

// The command on every page image, `at_once` processes at a time, with the server's
// languages or those given.
Run command_run(const std::vector<Book>& books, unsigned at_once, std::string languages = server_languages()) {
  Run run;
  for (const Book& b : books) {
    std::vector<std::string> read(b.scan.pngs.size());
    std::atomic<std::size_t> next{0};
    const auto t0 = Clock::now();
    run_parallel(at_once, [&](std::size_t) {
      for (std::size_t k; (k = next.fetch_add(1)) < read.size();) read[k] = run_tesseract(b.scan.pngs[k], languages);
    });
    run.seconds[b.lang] = bench::seconds_since(t0);
    run.read[b.lang] = std::move(read);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ocr_bench ZH.pdf EN.pdf [PAGES]\n");
    return 2;
  }
  const int count = argc > 3 ? std::atoi(argv[3]) : 30;
  const fs::path work = testing::make_temp_dir("ocr-bench");
  std::vector<Book> books;
  try {
    books.push_back({"zh", bench::scan_book(argv[1], count, work, "zh")});
    books.push_back({"en", bench::scan_book(argv[2], count, work, "en")});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ocr_bench: %s\n", e.what());
    return 1;
  }
  const unsigned workers = library::ocr_workers(std::getenv("TESSARO_OCR_WORKERS"));
  std::printf("pages: %d of each book; languages %s; server OCR workers: %u (hardware threads %u)\n", count,
              server_languages().c_str(), workers, hardware_threads());

  std::vector<double> version_ms;
  const Run server = server_run(books, count, 0, &version_ms);
  const Run single = server_run(books, count, 1, nullptr);
  const Run command = command_run(books, 1);
  const Run commands = command_run(books, workers);
  // What the server reads an English book with, once it has seen it is one.
  const std::vector<Book> english(books.end() - 1, books.end());
  const Run english_command = command_run(english, 1, "eng");

  const std::string many = std::to_string(workers) + " at once";
  const std::vector<std::pair<std::string, const Run*>> rows = {{"tessaro upload", &server},
                                                                {"tessaro upload, 1 worker", &single},
                                                                {"tesseract command", &command},
                                                                {"tesseract, " + many, &commands}};
  std::printf("\n%-4s %-28s %8s %8s %10s %8s\n", "book", "reader", "CER", "plain", "seconds", "pages/s");
  for (const Book& b : books) {
    for (const auto& [name, run] : rows)
      std::printf("%-4s %-28s %7.2f%% %7.2f%% %10.2f %8.3f\n", b.lang.c_str(), name.c_str(),
                  error_rate(b.scan.reference, run->read.at(b.lang)) * 100,
                  plain_error_rate(b.scan.reference, run->read.at(b.lang)) * 100, run->seconds.at(b.lang),
                  count / run->seconds.at(b.lang));
    if (b.lang == "en")
      std::printf("%-4s %-28s %7.2f%% %7.2f%% %10.2f %8.3f\n", b.lang.c_str(), "tesseract command, -l eng",
                  error_rate(b.scan.reference, english_command.read.at("en")) * 100,
                  plain_error_rate(b.scan.reference, english_command.read.at("en")) * 100,
                  english_command.seconds.at("en"), count / english_command.seconds.at("en"));
    std::printf("     (CER goal <= %s)\n", b.lang == "zh" ? "8%" : "3%");
  }
  const double pages = 2.0 * count;
  const double server_rate = pages / server.total(), single_rate = pages / single.total();
  const double command_rate = pages / command.total(), commands_rate = pages / commands.total();
  std::printf("\nall pages, pages/s: server %.3f with %u workers (%.3f each), server with 1 worker %.3f; "
              "command %.3f, %u at once %.3f\n",
              server_rate, workers, server_rate / workers, single_rate, command_rate, workers, commands_rate);
  std::printf("1 worker / command                   = %.2f  (goal >= 1)\n", single_rate / command_rate);
  std::printf("server / (command x workers)         = %.2f  (goal >= 0.8)\n", server_rate / (command_rate * workers));
  std::printf("server / (command, %2u at once)       = %.2f\n", workers, server_rate / commands_rate);
  // How far this machine itself lets the command scale: what the second goal is measured
  // against, for a reader that gives each page to a process of its own.
  std::printf("(command, %2u at once) / (command x workers) = %.2f  (this machine's scaling)\n", workers,
              commands_rate / (command_rate * workers));
  // The same with the command given eng for the English book, as the server reads most of it.
  const double mixed_rate = pages / (command.seconds.at("zh") + english_command.seconds.at("en"));
  std::printf("server / (command x workers), English by -l eng = %.2f\n", server_rate / (mixed_rate * workers));
  std::sort(version_ms.begin(), version_ms.end());
  if (!version_ms.empty())
    std::printf("GET /api/version while recognising: median %.1f ms, max %.1f ms over %zu requests\n",
                version_ms[version_ms.size() / 2], version_ms.back(), version_ms.size());
  fs::remove_all(work);
  return 0;
}
