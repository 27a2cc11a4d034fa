#pragma once
// The body of a bundle import, {"data": Base64 of a bundle}, read as it arrives when it
// is large: the Base64 of "data" is decoded straight into a scratch file, so that a
// bundle of gigabytes costs no more memory than the rest of the body, which is parsed as
// any JSON body is.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json_writer.h"
#include "server/http/handler.h"
#include "server/store/scratch_file.h"

namespace tessaro::library {

// Import bodies up to this size are read whole, as every JSON body is; larger ones are
// streamed. Whatever of a streamed body is not "data" is held to it too.
inline constexpr std::uint64_t kImportInMemoryBody = std::uint64_t{64} << 20;
// The largest import body: room for the Base64 of any bundle this server exports, a
// course with books of several gigabytes included.
inline constexpr std::uint64_t kImportBodyLimit = std::uint64_t{8} << 30;

struct StreamedImport {
  // The body parsed, a marker standing in for "data" when it went to the file.
  Json body;
  // The value of "data" (the last, as JSON parsing takes it) is what the file holds.
  bool data_in_file = false;
  // Why that value is not Base64, in base64_decode's words; the file is then unusable.
  std::optional<std::string> base64_error;
};

// Reads the body of `h` in pieces into `file`. Fails as reading it whole would
// (HttpError bad_request "bad request: ..." for a body that is not JSON), with
// DiskFull for a full disk and HttpError bad_request when the rest of the body is over
// kImportInMemoryBody; the whole body is read in every case, so that the answer reaches
// a client still sending.
StreamedImport stream_import_body(http::Handler& h, store::ScratchFile& file);

}  // namespace tessaro::library
