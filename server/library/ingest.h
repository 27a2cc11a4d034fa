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

// Largest body an upload's request may announce. The Base64 text of MAX_UPLOAD_BYTES
// (4 characters for every 3 bytes, the last 3 padded); room for that text broken
// into lines as MIME writes it (an escaped "\r\n", four characters, after every
// 76, which the decoder skips); and 64 KiB for the rest: the file name (255 bytes, even
// with each written as a six-character JSON escape), the keys, the punctuation and white
// space. No body longer than this, as clients write them, holds a file within the limit.
inline constexpr std::size_t kUploadBase64Chars = (MAX_UPLOAD_BYTES + 2) / 3 * 4;
inline constexpr std::size_t MAX_UPLOAD_BODY_BYTES = kUploadBase64Chars + kUploadBase64Chars / 76 * 4 + 64 * 1024;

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
// A Content-Length over MAX_UPLOAD_BODY_BYTES is refused 400 file_too_large before the
// body is read, a filename over kMaxFileNameBytes 400 field_too_long. A client that
// closes its connection before the rows are committed cancels the upload (with an id or
// without), which then stores nothing.
void api_resource_upload(http::Handler& h, const store::Store& store, app::Services& services, const std::string& cid);

}  // namespace tessaro::library
