#pragma once
// Ingestion of one file into a course: loader, chunks, resource row, index rebuild.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_writer.h"
#include "server/http/handler.h"
#include "server/services.h"
#include "server/library/loaders.h"
#include "server/store/db.h"

namespace tessaro::library {

// Largest decoded upload accepted (60 MiB).
inline constexpr std::size_t MAX_UPLOAD_BYTES = 62914560;

// Loads the file by its extension, writes its original to the books folder (for the
// types book_ext knows), stores its chunks, its resource row and its stored-file row in
// one transaction, then rebuilds the course's index. Gives {"resource_id", "chunks"}, or
// nothing (and stores nothing) when the course is gone by the time the rows are written.
// Throws with a message for an extension without a loader, and passes on failures of the
// loader, the original's write (DiskFull on a full disk), the database and the index
// build; whatever fails before the commit leaves no file. With options.progress, reports
// the stages to it and throws UploadCancelled (storing nothing) once it is cancelled
// before the commit.
std::optional<Json> ingest_resource(const store::Store& store, app::Services& services, const std::string& course_id,
                                    const std::string& filename, std::string_view raw_bytes,
                                    const LoadOptions& options = {});

// POST /api/courses/{cid}/resources with {"filename", "data" (Base64)}. The query may
// carry "upload_id" (progress under that id, see upload_progress.h) and "ocr=0" (no OCR).
void api_resource_upload(http::Handler& h, const store::Store& store, app::Services& services, const std::string& cid);

}  // namespace tessaro::library
