/*
 * Sets up a default course from a PDF on disk. The database is prepared first, then an existing
 * course or the lack of a seed file ends the run early. Otherwise the course row is committed, the
 * PDF is read into memory and handed to the ingestion under the new course's id, with progress
 * printed to stdout.
 */
#include "server/library/seed.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "server/paths.h"
#include "server/library/ingest.h"
#include "server/library/loaders.h"
#include "server/library/course_rows.h"
#include "server/services.h"
#include "server/store/db.h"

namespace tessaro::library {
namespace {

const char* const kSeedName = "系统工程导论（Hitchins）";
const char* const kSeedDesc = "基于《Systems Engineering: A 21st Century Systems Methodology》的 AI 家教课程";

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  // Flushed at once, so that a line shows before the step it announces even when stdout is a pipe.
  std::fflush(stdout);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("无法读取种子 PDF：" + path.string());
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("无法读取种子 PDF：" + path.string());
  return bytes;
}

}  // namespace

std::optional<std::filesystem::path> find_seed_pdf(const app::Paths& paths) {
  for (const auto& candidate : paths.SEED_PDF_CANDIDATES) {
    // With an error code, a candidate that cannot be examined counts as no file and the next one
    // is tried.
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return std::filesystem::absolute(candidate).lexically_normal();
  }
  return std::nullopt;
}

bool seed_default_course(const store::Store& store, app::Services& services, bool force) {
  store::init_db(store);
  {
    store::Db db(store);
    if (course_count(db) > 0 && !force) return false;
  }
  auto pdf = find_seed_pdf(services.paths);
  if (!pdf) {
    say("[seed] 未找到种子 PDF，跳过默认课程建立。");
    return false;
  }
  say("[seed] 正在从 " + pdf->string() + " 建立默认课程…");
  const std::string id = store::uid();
  {
    // No API key (NULL) and the teaching mode a new column starts with.
    store::Db db(store);
    // Committed in a scope of its own, because the ingestion gets the store rather than this
    // connection and must find the course there.
    insert_course(db, CourseRecord{id, kSeedName, kSeedDesc, "", "", nullptr, "", 0.7, "socratic", store::now_iso(store)});
    db.commit();
  }
  std::string bytes = read_file(*pdf);  // a failure here reaches the caller; the course stays
  try {
    const auto result =
        ingest_resource(store, services, id, pdf->filename().string(), bytes, LoadOptions{services.ocr.get(), nullptr});
    // Thrown to join the other ingestion failures in the catch below, which reports them and keeps
    // the course.
    if (!result) throw std::runtime_error("课程不存在");
    say("[seed] 默认课程建立完成，资源块数：" + std::to_string((*result)["chunks"].get<std::int64_t>()));
  } catch (const std::exception& e) {
    say(std::string("[seed] 提取失败：") + e.what());
  }
  return true;
}

}  // namespace tessaro::library
