// GET /api/courses/{cid}/export (bundle.h).
#include <ctime>
#include <system_error>
#include <vector>

#include "common/app_info.h"
#include "common/errors.h"
#include "common/heap_trim.h"
#include "server/library/bundle.h"
#include "server/library/bundle_reader.h"
#include "server/library/course_rows.h"
#include "server/library/zip_archive.h"
#include "server/store/book_files.h"
#include "server/store/db.h"
#include "server/store/scratch_file.h"

namespace tessaro::library {
namespace {

// How much of an archive in a file is sent at a time.
constexpr std::size_t kSendPiece = std::size_t{256} << 10;

// Sends the archive of `entries` from a scratch file in the data directory, a piece at
// a time, so that books of gigabytes cost no more memory than a piece. The file goes
// when the answer is sent or has failed.
void send_from_file(http::Handler& h, const std::filesystem::path& data_dir, const std::vector<ZipEntry>& entries,
                    std::time_t now, http::Headers headers) {
  store::ScratchFile file(data_dir);
  try {
    zip_build_into(file.fd(), entries, now);
  } catch (const std::system_error& e) {
    store::scratch_failure("写入压缩包", e.code().value());
  }
  const std::uint64_t size = file.size();
  headers.insert(headers.end() - 1, {"Content-Length", std::to_string(size)});
  if (!h.begin_stream(200, headers)) return;
  for (std::uint64_t at = 0; at < size;) {
    const std::string piece = file.read(at, kSendPiece);
    if (piece.empty()) throw std::runtime_error("压缩包文件比写入时短");
    if (!h.write(piece)) return;  // the learner went away
    at += piece.size();
  }
}

}  // namespace

std::string rfc5987_encode(std::string_view text) {
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

void api_course_export(http::Handler& h, const store::Store& store, app::Services& services, const std::string& cid) {
  const GiveBackOnExit give_back;  // the rows, their lines and the archive are big
  const bool with_books = h.query("with_books") == "1";
  Json course_row;
  std::vector<Json> resources, chunks;
  std::vector<BookRow> books;
  {
    store::Db db(store);
    auto row = library::course_row(db, cid);
    if (!row) throw HttpError(ErrorCode::course_not_found, "课程不存在");
    course_row = std::move(*row);
    resources = resource_rows(db, cid);
    chunks = bundle_chunk_rows(db, cid);
    if (with_books) books = course_books(db, cid);
  }

  const std::time_t now = std::time(nullptr);
  Json meta = Json::object();
  meta["app"] = APP_NAME;
  meta["app_version"] = APP_VERSION;
  meta["exported_at"] = store::now_iso(store);
  Json course = Json::object();
  for (const char* key : {"name", "desc", "provider", "base_url", "model", "temperature", "teaching_mode"})
    course[key] = course_row.contains(key) ? course_row[key] : Json();
  meta["course"] = std::move(course);
  meta["resources"] = Json::array();
  for (auto& r : resources) meta["resources"].push_back(std::move(r));

  std::string lines;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    Json& c = chunks[i];
    if (c["chapter"].is_null()) c["chapter"] = "";
    if (i) lines.push_back('\n');
    lines += write_json(c);
  }
  chunks.clear();

  std::vector<ZipEntry> entries;
  entries.push_back({kMetaEntry, write_json(meta, JsonStyle{2, true, false})});
  entries.push_back({kChunksEntry, std::move(lines)});

  const Json& name = course_row["name"];
  std::string shown = name.is_string() ? name.get<std::string>() : name.is_null() ? "" : write_json(name);
  if (shown.empty()) shown = "course";
  http::Headers headers = {
      {"Content-Type", "application/zip"},
      {"Content-Disposition",
       "attachment; filename=\"course.tutorbundle\"; filename*=UTF-8''" + rfc5987_encode(shown)},
      {"Access-Control-Allow-Origin", h.origin()},
  };
  if (!with_books) {
    std::string archive = zip_build(entries, now);
    headers.insert(headers.end() - 1, {"Content-Length", std::to_string(archive.size())});
    h.send_raw(200, headers, archive);
    return;
  }
  // An original that is gone or does not match its checksum is left out: the
  // importing side then reads that book from its chunks, as one without an original.
  // Each is kept open from its check on, so that the archive has what was checked.
  std::vector<store::OpenBook> open;
  open.reserve(books.size());
  for (const BookRow& b : books)
    if (auto book = store::open_book(store, b.resource_id, b.ext, b.file)) {
      entries.push_back({book_entry(b.resource_id, b.ext), "", book->fd(), static_cast<std::uint64_t>(b.file.size)});
      open.push_back(std::move(*book));
    }
  send_from_file(h, services.paths.DATA_DIR, entries, now, std::move(headers));
}

}  // namespace tessaro::library
