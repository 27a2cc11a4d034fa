#include "server/library/ingest.h"

#include <stdexcept>
#include <vector>

#include "common/base64.h"
#include "common/errors.h"
#include "common/heap_trim.h"
#include "common/request_fields.h"
#include "common/truthiness.h"
#include "common/unicode.h"
#include "server/library/chunking.h"
#include "server/library/loaders.h"
#include "server/library/resources.h"
#include "server/library/upload_progress.h"
#include "server/retrieval/index_cache.h"
#include "server/library/course_rows.h"
#include "server/store/book_files.h"
#include "server/store/book_languages.h"
#include "server/store/db.h"

namespace tessaro::library {
namespace {

std::string extension_of(const std::string& filename) {
  auto dot = filename.rfind('.');
  return dot == std::string::npos ? std::string() : to_lower(std::string_view(filename).substr(dot + 1));
}

// A paged file's page count (every page is a piece of its own); null for texts.
Json page_count(const std::vector<Piece>& pieces) {
  std::int64_t pages = 0;
  for (const Piece& p : pieces) pages += p.page ? 1 : 0;
  return pages ? Json(pages) : Json();
}

// "ocr=0" (or false, off) turns OCR off; absent or anything else leaves it on.
bool is_off(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string v = to_lower(*value);
  return v == "0" || v == "false" || v == "off";
}

const char* const kTooLarge = "文件过大（>60MB），请拆分后上传";

std::string unsupported_message(const Loaders& loaders, const std::string& ext) {
  std::string known;
  for (const auto& [key, loader] : loaders.by_ext) known += (known.empty() ? "" : ", ") + key;  // map order is sorted
  return "不支持的资源类型：." + ext + "（当前支持：" + known + "）";
}

}  // namespace

std::optional<Json> ingest_resource(const store::Store& store, app::Services& services, const std::string& course_id,
                                    const std::string& filename, std::string_view raw_bytes,
                                    const LoadOptions& options) {
  const std::string ext = extension_of(filename);
  const Loaders& loaders = *services.loaders;
  auto loader = loaders.by_ext.find(ext);
  if (loader == loaders.by_ext.end()) throw HttpError(ErrorCode::unsupported_type, unsupported_message(loaders, ext));
  UploadProgress* progress = options.progress;
  if (progress) progress->begin_reading(0);
  std::vector<Piece> pieces = loader->second(raw_bytes, options);
  if (progress) {
    progress->check_cancelled();
    progress->begin_indexing();
  }
  const bool keep_chapters = ext == "pdf";

  const std::string resource_id = store::uid();
  store::PendingBooks pending(store);  // removes the original again unless the rows commit
  std::int64_t count = 0;
  {
    store::Db db(store);
    // A deletion that committed while the file was being read wins: nothing is stored.
    if (!store::begin_course_write(db, course_id)) return std::nullopt;
    // The original is on disk before its rows commit. Written under the write lock, so
    // that uploads still commit in the order they took it, as books are listed.
    std::optional<store::BookFile> book;
    const std::optional<std::string> book_ext = store::book_ext(ext);
    if (book_ext) book = pending.write(resource_id, *book_ext, raw_bytes);
    for (const Piece& piece : pieces) {
      Json page = piece.page ? Json(*piece.page) : Json();
      Json chapter = keep_chapters ? piece.chapter : filename;
      for (const std::string& chunk : chunk_text(piece.text)) {
        insert_chunk(db, course_id, resource_id, chunk, chapter, page);
        ++count;
      }
    }
    insert_resource(db, resource_id, course_id, filename, ext, store::now_iso(store), count);
    if (book) insert_resource_file(db, resource_id, *book, page_count(pieces));
    store::fill_book_languages(db, course_id);
    // A cancellation that came first wins; once past here it is too late for one.
    if (progress && !progress->begin_commit()) throw UploadCancelled();
    db.commit();
  }
  pending.keep();
  retrieval::build_index(*services.indexes, store, course_id);
  Json out = Json::object();
  out["resource_id"] = resource_id;
  out["chunks"] = count;
  return out;
}

void api_resource_upload(http::Handler& h, const store::Store& store, app::Services& services, const std::string& cid) {
  const GiveBackOnExit give_back;  // the body, the file and its pages are big
  {
    store::Db db(store);  // the body is not read for a course that does not exist
    if (!store::course_exists(db, cid)) throw HttpError(ErrorCode::course_not_found, "课程不存在");
  }
  std::optional<UploadTicket> ticket;
  if (std::optional<std::string> id = h.query("upload_id")) ticket.emplace(*services.uploads, *id);
  // An upload without an id has progress of its own, which nobody asks for, so that it
  // can still be cancelled when its client leaves.
  UploadProgress unlisted;
  UploadProgress& progress = ticket ? ticket->progress() : unlisted;
  LoadOptions options;
  options.ocr = is_off(h.query("ocr")) ? nullptr : services.ocr.get();
  options.progress = &progress;
  // A body that cannot hold a file within the limit is refused unread: reading it whole
  // first would hold it all in memory for nothing.
  if (h.content_length() > static_cast<long long>(MAX_UPLOAD_BODY_BYTES))
    throw HttpError(ErrorCode::file_too_large, kTooLarge);
  std::string raw;
  Json filename = "resource";
  {
    Json body = h.read_json_or_400();
    const Json& b = require_object(body);
    auto data = b.find("data");
    if (data == b.end() || counts_false(*data)) throw HttpError(ErrorCode::bad_request, "文件数据为空");
    try {
      if (!data->is_string()) throw std::invalid_argument("not text");
      raw = base64_decode(data->get_ref<const std::string&>());
    } catch (const std::invalid_argument&) {
      throw HttpError(ErrorCode::bad_request, "文件数据解码失败（不是合法的 Base64）");
    }
    filename = get_or(b, "filename", "resource");
    require_short_bytes(filename, "filename", kMaxFileNameBytes);
  }  // the Base64 text goes before the file is loaded
  if (raw.empty()) throw HttpError(ErrorCode::bad_request, "文件内容为空");
  if (raw.size() > MAX_UPLOAD_BYTES) throw HttpError(ErrorCode::file_too_large, kTooLarge);
  // The whole body is in: from here on the connection is only watched for the client's
  // leaving, which cancels the upload as DELETE /api/uploads/{id} would.
  http::Connection& client = h.connection();
  progress.watch_client([&client] { return client.peer_gone(); });

  std::optional<Json> stored;
  try {
    if (!filename.is_string()) throw HttpError(ErrorCode::bad_request, "文件名必须是文本");
    stored = ingest_resource(store, services, cid, filename.get<std::string>(), raw, options);
  } catch (const store::DiskFull& e) {  // every failure to store the file is answered 400
    throw HttpError(ErrorCode::upload_disk_full, e.what());
  } catch (const UploadCancelled& e) {
    throw HttpError(ErrorCode::upload_cancelled, e.what());
  } catch (const ApiError& e) {
    if (e.status == 400) throw;  // the file's own fault, already named
    throw HttpError(ErrorCode::upload_failed, e.what());
  } catch (const std::exception& e) {
    throw HttpError(ErrorCode::upload_failed, e.what());
  }
  if (!stored) throw HttpError(ErrorCode::course_not_found, "课程不存在");
  const Json& result = *stored;
  const bool empty = result["chunks"].get<std::int64_t>() == 0;
  if (empty) remove_resource(store, services, cid, result["resource_id"].get<std::string>());
  // Finished before the answer goes out, so that a progress request sent on the answer
  // finds it done.
  ticket.reset();
  if (empty) {
    Json out = Json::object();
    out["chunks"] = 0;
    out["warning"] =
        "未能从文件中切分出可检索的教材片段（可能是扫描版/图片型 PDF，或文件为空），本次未入库。";
    h._send_json(200, out);
    return;
  }
  h._send_json(200, result);
}

}  // namespace tessaro::library
