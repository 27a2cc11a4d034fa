// The migration that marks contents and index chunks (schema version 5), over a database
// of real chunks: a PDF (by default the 2,415-page R reference manual of Debian's
// r-doc-pdf; bench/support/refman.sh fetches it elsewhere) is loaded and chunked as
// ingestion does, COPIES times into one course, into a database at schema version 4;
// then init_db runs the migration.
// Prints one "key=value" line per figure: the chunks, the marks by kind, the seconds of
// the migration and of the detector alone over the same texts. Target: the migration of
// two copies of refman (13,006 chunks) in well under a second.
//
//   migration_bench [FILE.pdf] [COPIES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "server/library/chunking.h"
#include "server/library/course_rows.h"
#include "server/library/loaders.h"
#include "server/retrieval/list_pages.h"
#include "server/store/db.h"

namespace {

using namespace tessaro;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::string file = argc > 1 ? argv[1] : "/usr/share/doc/r-doc-pdf/manual/refman.pdf";
  const int copies = argc > 2 ? std::atoi(argv[2]) : 2;
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  if (!in || ss.str().empty()) {
    std::cerr << "cannot read " << file << "\n";
    return 2;
  }
  std::vector<std::string> texts;
  for (const library::Piece& piece : library::_load_pdf(ss.str()))
    for (std::string& chunk : library::chunk_text(piece.text)) texts.push_back(std::move(chunk));

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tessaro-migration-bench-" + store::uid());
  std::filesystem::create_directories(dir);
  const store::Store temp(dir / "tutor.db");
  store::init_db(temp);  // at SCHEMA_VERSION: taken back to version 4 below
  {
    store::Db db(temp);
    db.run("INSERT INTO courses (id, name) VALUES ('c', 'bench')");
    for (int c = 0; c < copies; ++c)
      for (const std::string& text : texts) library::insert_chunk(db, "c", "r", text, "", nullptr);
    db.run("DROP TABLE chunk_skips");
    db.commit();
    db.exec("PRAGMA user_version=4");
  }
  const Clock::time_point t0 = Clock::now();
  store::init_db(temp);
  const double migration = seconds_since(t0);

  const Clock::time_point t1 = Clock::now();
  std::size_t listed = 0;
  for (int c = 0; c < copies; ++c)
    for (const std::string& text : texts) listed += retrieval::list_page_kind(text).has_value();
  const double detector = seconds_since(t1);

  {
    store::Db db(temp);
    auto marks = [&](const char* kind) {
      return static_cast<long long>(
          db.scalar("SELECT COUNT(*) FROM chunk_skips WHERE kind=?", kind).get<std::int64_t>());
    };
    std::printf("chunks=%zu\n", texts.size() * static_cast<std::size_t>(copies));
    std::printf("contents=%lld\n", marks("contents"));
    std::printf("index=%lld\n", marks("index"));
    std::printf("detector_marks=%zu\n", listed);
    std::printf("migration_seconds=%.3f\n", migration);
    std::printf("detector_seconds=%.3f\n", detector);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
