#include "server/library/bundle.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/base64.h"
#include "common/errors.h"
#include "common/heap_trim.h"
#include "common/request_fields.h"
#include "common/truthiness.h"
#include "common/unicode.h"
#include "server/library/bundle_meta.h"
#include "server/library/bundle_reader.h"
#include "server/library/import_body.h"
#include "server/library/loaders.h"
#include "server/retrieval/index_cache.h"
#include "server/library/course_rows.h"
#include "server/store/book_files.h"
#include "server/store/book_languages.h"
#include "server/store/db.h"
#include "server/store/scratch_file.h"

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

// The value of the body's "data"; refused when there is none.
const Json& bundle_data(const Json& body) {
  const Json& b = require_object(body);
  auto data = b.find("data");
  if (data == b.end() || counts_false(*data)) throw HttpError(ErrorCode::bad_request, "压缩包数据为空");
  return *data;
}

// Reads the import's bundle into `bundle`: from memory for a small body, else from a
// scratch file in the data directory that the body's Base64 is decoded into as it
// arrives (import_body.h), so that a bundle of any size this server exports comes back.
void read_bundle(http::Handler& h, const std::filesystem::path& data_dir, std::optional<BundleReader>& bundle) {
  if (h.content_length() <= static_cast<long long>(kImportInMemoryBody)) {
    Json body = h.read_json_or_400();  // freed before anything is stored
    const Json& data = bundle_data(body);
    bundle_step([&] { bundle.emplace(archive_bytes(data), BundleLimits{}); });
    return;
  }
  store::ScratchFile file(data_dir);
  const StreamedImport in = stream_import_body(h, file);
  const Json& data = bundle_data(in.body);
  bundle_step([&] {
    if (!in.data_in_file) {
      bundle.emplace(archive_bytes(data), BundleLimits{});
    } else if (in.base64_error) {
      throw BundleError("不是合法的 Base64（" + *in.base64_error + "）");
    } else {
      bundle.emplace(file.fd(), BundleLimits{});  // its own descriptor keeps the file once `file` closes
    }
  });
}

// Each original in the bundle is taken by one resource: one named by several would be
// written as many times, a cost out of all proportion to the bundle's size.
void refuse_shared_originals(const BundleReader& bundle, const std::vector<BundleResource>& resources) {
  std::unordered_set<std::string> named;
  for (const BundleResource& r : resources)
    if (!r.book.empty() && bundle.has_book(r.book) && !named.insert(r.book).second)
      throw HttpError(ErrorCode::bundle_book_shared, "压缩包中的原文件 " + r.book + " 被多个资源引用，无法导入");
}

}  // namespace

void api_course_import(http::Handler& h, const store::Store& store, app::Services& services) {
  const GiveBackOnExit give_back;  // the body, the archive and its lines are big
  // Read: the archive, checked whole before anything is stored.
  std::optional<BundleReader> bundle;
  read_bundle(h, services.paths.DATA_DIR, bundle);
  // Validate: the course and its resources; a structural fault is a 500, still before
  // any write.
  const BundleMeta meta = read_meta(bundle->meta(), store::now_iso(store));
  refuse_shared_originals(*bundle, meta.resources);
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
        const std::optional<BundleChunk> c = chunk_of(line);
        if (!c) return;
        auto known = new_ids.find(c->resource_key);
        // A chunk whose resource is unknown gets an id of its own, with no resource row.
        const std::string rid = known == new_ids.end() ? store::uid() : known->second;
        insert_chunk(db, id, rid, c->text, c->chapter, c->page);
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
