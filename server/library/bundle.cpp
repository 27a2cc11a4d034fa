#include "server/library/bundle.h"

#include <ctime>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/app_info.h"
#include "common/base64.h"
#include "common/errors.h"
#include "common/heap_trim.h"
#include "common/request_fields.h"
#include "common/truthiness.h"
#include "common/unicode.h"
#include "server/library/bundle_reader.h"
#include "server/library/loaders.h"
#include "server/library/zip_archive.h"
#include "server/retrieval/index_cache.h"
#include "server/library/course_rows.h"
#include "server/store/book_files.h"
#include "server/store/book_languages.h"
#include "server/store/db.h"

namespace tessaro::library {
namespace {

// The Base64 text of the request's `data` as archive bytes.
std::string archive_bytes(const Json& data) {
  if (!data.is_string()) throw BundleError("数据不是文本");
  try {
    return base64_decode(data.get_ref<const std::string&>());
  } catch (const std::invalid_argument& e) {
    throw BundleError(std::string("不是合法的 Base64（") + e.what() + "）");
  }
}

// Runs `read`, answering an unreadable bundle with 400.
template <class F>
void bundle_step(F&& read) {
  try {
    read();
  } catch (const BundleError& e) {
    throw HttpError(ErrorCode::bundle_unreadable, std::string("压缩包解析失败：") + e.what());
  }
}

// What an import takes from "meta.json": the course's settings (each key absent gives
// its default, a key present with null keeps null) and its resources.
struct BundleResource {
  std::string old_id;  // id_key of the exported id
  Json filename, rtype, added_at, chunk_count;
  // Where its original would be (book_entry of the exported id) and the extension it is
  // kept under; empty when no original of it can be in the bundle.
  std::string book, ext;
};
struct BundleMeta {
  std::string name;
  Json desc, provider, base_url, model, teaching_mode;
  double temperature = 0.7;
  std::vector<BundleResource> resources;
};

// A resource id as a lookup key: its compact JSON text (null for a missing id).
std::string id_key(const Json& id) { return write_json(id, JsonStyle{-1, false, false}); }

// The entry the original of `r` would be in: only a text id and a kept type name one,
// so any other entry of the archive is never looked at.
void locate_original(BundleResource& r, const Json& id) {
  if (!id.is_string() || !r.rtype.is_string()) return;
  auto ext = store::book_ext(r.rtype.get_ref<const std::string&>());
  if (!ext) return;
  r.ext = *ext;
  r.book = book_entry(id.get_ref<const std::string&>(), *ext);
}

// An original taken from the bundle, written under its new resource id.
struct TakenOriginal {
  store::BookFile file;
  Json pages;
};

// Reads the originals the bundle has for `resources` (one at a time, each within the
// reader's limit) and writes each as the original of the resource's new id. An original
// that is not what its type says (a PDF that does not open) is left out; the import
// goes on without it.
std::vector<std::optional<TakenOriginal>> take_originals(BundleReader& bundle,
                                                         const std::vector<BundleResource>& resources,
                                                         const std::vector<std::string>& new_ids,
                                                         store::PendingBooks& pending) {
  std::vector<std::optional<TakenOriginal>> taken(resources.size());
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const BundleResource& r = resources[i];
    if (r.book.empty()) continue;
    std::optional<std::string> bytes;
    bundle_step([&] { bytes = bundle.book(r.book); });
    if (!bytes) continue;
    Json pages;
    if (r.ext == "pdf") {
      try {
        pages = pdf_page_count(*bytes);
      } catch (const std::exception&) {
        continue;
      }
    }
    taken[i] = TakenOriginal{pending.write(new_ids[i], r.ext, *bytes), std::move(pages)};
  }
  return taken;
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

BundleMeta read_meta(const Json& meta_json, const std::string& now) {
  const Json& meta = require_object(meta_json, "meta.json ");
  const Json empty = Json::object();
  auto course_it = meta.find("course");
  const Json& course = course_it == meta.end() ? empty : require_object(*course_it, "meta.json 的 course ");
  BundleMeta m;
  m.name = trimmed_name(course, "name");
  if (m.name.empty()) m.name = "导入的课程";
  require_short_text(m.name, "name");
  require_short_fields(course, {"desc", "provider", "base_url", "model"});
  m.desc = get_or(course, "desc", "");
  m.provider = get_or(course, "provider", "");
  m.base_url = get_or(course, "base_url", "");
  m.model = get_or(course, "model", "");
  m.temperature = safe_float(get_or(course, "temperature", nullptr), 0.7);
  m.teaching_mode = get_or(course, "teaching_mode", "socratic");
  auto res_it = meta.find("resources");
  if (res_it != meta.end()) {
    if (!res_it->is_array()) throw std::runtime_error("meta.json 的 resources 不是数组");
    for (const Json& r : *res_it) {
      require_object(r, "meta.json 的资源条目");
      const Json id = get_or(r, "id", nullptr);
      BundleResource res{id_key(id), get_or(r, "filename", "resource"), get_or(r, "rtype", ""),
                         get_or(r, "added_at", now), get_or(r, "chunk_count", 0), "", ""};
      locate_original(res, id);
      m.resources.push_back(std::move(res));
    }
  }
  return m;
}

// One line of "chunks.jsonl" as a chunk object; nothing for a blank line or one that is
// not JSON (skipped). Too deep is an unreadable bundle; JSON that is no object a 500.
std::optional<Json> chunk_of(std::string_view line) {
  if (trim(line).empty()) return std::nullopt;
  Json c;
  try {
    c = parse_json(line, kMaxInputDepth);
  } catch (const JsonDepthError& e) {
    throw BundleError(std::string("chunks.jsonl 中有一行的 ") + e.what());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  require_object(c, "chunks.jsonl 的一行");
  return c;
}

void api_course_export(http::Handler& h, const store::Store& store, const std::string& cid) {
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
  // An original that is gone or does not match its checksum is left out: the
  // importing side then reads that book from its chunks, as one without an original.
  for (const BookRow& b : books)
    if (auto bytes = store::read_book(store, b.resource_id, b.ext, b.file))
      entries.push_back({book_entry(b.resource_id, b.ext), std::move(*bytes)});
  std::string archive = zip_build(entries, now);

  const Json& name = course_row["name"];
  std::string shown = name.is_string() ? name.get<std::string>() : name.is_null() ? "" : write_json(name);
  if (shown.empty()) shown = "course";
  http::Headers headers = {
      {"Content-Type", "application/zip"},
      {"Content-Disposition",
       "attachment; filename=\"course.tutorbundle\"; filename*=UTF-8''" + rfc5987_encode(shown)},
      {"Content-Length", std::to_string(archive.size())},
      {"Access-Control-Allow-Origin", h.origin()},
  };
  h.send_raw(200, headers, archive);
}

void api_course_import(http::Handler& h, const store::Store& store, app::Services& services) {
  const GiveBackOnExit give_back;  // the body, the archive and its lines are big
  // Read: the archive, checked whole before anything is stored.
  std::optional<BundleReader> bundle;
  {
    Json body = h.read_json_or_400();  // freed before anything is stored
    const Json& b = require_object(body);
    auto data = b.find("data");
    if (data == b.end() || counts_false(*data)) throw HttpError(ErrorCode::bad_request, "压缩包数据为空");
    bundle_step([&] { bundle.emplace(archive_bytes(*data), BundleLimits{}); });
  }
  // Validate: the course and its resources; a structural fault is a 500, still before
  // any write.
  const BundleMeta meta = read_meta(bundle->meta(), store::now_iso(store));
  std::vector<std::string> resource_ids;
  for (std::size_t i = 0; i < meta.resources.size(); ++i) resource_ids.push_back(store::uid());
  // The originals go to disk before the rows that name them commit; a refusal or failure
  // from here on removes them again.
  store::PendingBooks pending(store);
  const auto originals = take_originals(*bundle, meta.resources, resource_ids, pending);
  // Store: one transaction, so a fault in a chunk line takes everything back.
  const std::string id = store::uid();
  std::int64_t count = 0;
  {
    store::Db db(store);
    const std::string now = store::now_iso(store);
    insert_course(db, CourseRecord{id, meta.name, to_scalar(meta.desc, "desc"), to_scalar(meta.provider, "provider"),
                                   to_scalar(meta.base_url, "base_url"), "", to_scalar(meta.model, "model"),
                                   meta.temperature, to_scalar(meta.teaching_mode, "teaching_mode"), now});
    insert_course_import(db, id, now, meta.name);
    std::unordered_map<std::string, std::string> new_ids;  // old id's JSON text -> new id; later pairs win
    for (std::size_t i = 0; i < meta.resources.size(); ++i) {
      const BundleResource& r = meta.resources[i];
      const std::string& rid = resource_ids[i];
      new_ids[r.old_id] = rid;
      insert_resource(db, rid, id, r.filename, r.rtype, r.added_at, r.chunk_count);
      if (originals[i]) insert_resource_file(db, rid, originals[i]->file, originals[i]->pages);
    }
    bundle_step([&] {
      bundle->for_each_line([&](std::string_view line) {
        const std::optional<Json> c = chunk_of(line);
        if (!c) return;
        auto known = new_ids.find(id_key(get_or(*c, "resource_id", nullptr)));
        // A chunk whose resource is unknown gets an id of its own, with no resource row.
        const std::string rid = known == new_ids.end() ? store::uid() : known->second;
        insert_chunk(db, id, rid, get_or(*c, "text", ""), get_or(*c, "chapter", ""), get_or(*c, "page", nullptr));
        ++count;
      });
    });
    store::fill_book_languages(db, id);
    db.commit();
  }
  pending.keep();
  retrieval::build_index(*services.indexes, store, id);
  // Answer.
  Json out = Json::object();
  out["id"] = id;
  out["name"] = meta.name;
  out["chunks"] = count;
  h._send_json(200, out);
}

void api_course_imports(http::Handler& h, const store::Store& store) {
  store::Db db(store);
  Json imports = Json::object();
  for (const Json& r : course_import_rows(db))
    imports[r["course_id"].get<std::string>()] = Json{{"imported_at", r["imported_at"]}, {"name", r["source_name"]}};
  h._send_json(200, Json{{"imports", std::move(imports)}});
}

}  // namespace tessaro::library
