/*
 * Holds the one table that ties each error code to its header name, HTTP status and explanation.
 * Lookup is plain indexing by the enum's value, which works only while rows and enumerators stand
 * in the same order; two compile-time checks after the table enforce that order and the row count.
 * ApiError takes its status from here through error_status, so changing a status in a row changes
 * it for every error thrown with that code. The table is constant and is built at compile time, so
 * reading it needs no set-up and no locking.
 */
#include "common/error_codes.h"

#include <array>
#include <cstddef>

namespace tessaro {
namespace {

using enum ErrorCode;

// The array's size is deduced from the rows, so a forgotten row makes the table shorter instead of
// leaving a blank entry, and the count check can see it. A new code goes at the same place here as
// in the enum: token_required, for example, has the value 14 and follows the fourteen rows with
// status 400. The compile-time checks look only at codes and count; names, statuses and meanings
// are taken as written. The tests further ask for unique names of lower-case letters and
// underscores, and for the same names and statuses in the developers' guide.
constexpr std::array kCodes{
    ErrorCodeInfo{bad_request, "bad_request", 400,
                  "The request cannot be used: the body is not JSON, a field has the wrong type or an unusable value, "
                  "the head is malformed."},
    ErrorCodeInfo{field_too_long, "field_too_long", 400,
                  "A text field is longer than a stored field may be: 100,000 code points, 4,096 bytes for an API key, "
                  "255 bytes for a file name."},
    ErrorCodeInfo{model_not_configured, "model_not_configured", 400,
                  "The base URL, API key or model is missing: the course's settings or the request must give them."},
    ErrorCodeInfo{file_too_large, "file_too_large", 400,
                  "An uploaded file is larger than an upload may be, or the request announces a body too long to hold "
                  "one that is not."},
    ErrorCodeInfo{unsupported_type, "unsupported_type", 400, "An uploaded file's type is not one the server reads."},
    ErrorCodeInfo{pdf_unreadable, "pdf_unreadable", 400, "An uploaded PDF cannot be opened: damaged, cut off or encrypted."},
    ErrorCodeInfo{upload_disk_full, "upload_disk_full", 400,
                  "An upload was not stored for lack of disk space (400, as every failure to store an upload)."},
    ErrorCodeInfo{upload_cancelled, "upload_cancelled", 400, "The upload was cancelled before it was stored."},
    ErrorCodeInfo{upload_id_in_use, "upload_id_in_use", 400, "Another running upload has this upload id."},
    ErrorCodeInfo{upload_finished, "upload_finished", 400, "The upload has finished, so it can no longer be cancelled."},
    ErrorCodeInfo{upload_failed, "upload_failed", 400, "An uploaded file could not be read or stored for another reason."},
    ErrorCodeInfo{bundle_unreadable, "bundle_unreadable", 400, "A course bundle cannot be read."},
    ErrorCodeInfo{bundle_book_shared, "bundle_book_shared", 400,
                  "A course bundle names one of its books' originals for more than one resource."},
    ErrorCodeInfo{no_pdf_original, "no_pdf_original", 400, "The textbook has no stored PDF original to read its outline from: not a PDF, uploaded by an earlier version or imported without originals."},
    ErrorCodeInfo{token_required, "token_required", 401, "The request does not show this run's access token."},
    ErrorCodeInfo{foreign_origin, "foreign_origin", 403,
                  "The Host or Origin header names another address than the server's own."},
    ErrorCodeInfo{forbidden, "forbidden", 403, "A static path leads outside the front end's folder."},
    ErrorCodeInfo{not_found, "not_found", 404, "No such static file."},
    ErrorCodeInfo{no_such_endpoint, "no_such_endpoint", 404, "No endpoint has this method and path."},
    ErrorCodeInfo{course_not_found, "course_not_found", 404, "No such course (perhaps deleted meanwhile)."},
    ErrorCodeInfo{model_config_not_found, "model_config_not_found", 404, "No such saved model configuration."},
    ErrorCodeInfo{session_not_found, "session_not_found", 404, "No such tutoring session."},
    ErrorCodeInfo{book_not_found, "book_not_found", 404, "No such textbook, or none with its original file."},
    ErrorCodeInfo{page_not_found, "page_not_found", 404, "No such page in the textbook."},
    ErrorCodeInfo{chunk_not_found, "chunk_not_found", 404, "No such excerpt of a textbook."},
    ErrorCodeInfo{upload_not_found, "upload_not_found", 404, "No running or recent upload has this id."},
    ErrorCodeInfo{practice_not_found, "practice_not_found", 404, "No such practice attempt."},
    ErrorCodeInfo{card_not_found, "card_not_found", 404, "No such review card."},
    ErrorCodeInfo{head_timeout, "head_timeout", 408, "The request head did not arrive in time."},
    ErrorCodeInfo{card_not_due, "card_not_due", 409, "The review card is not due yet."},
    ErrorCodeInfo{card_not_reviewed, "card_not_reviewed", 409, "The review card has no review to change yet."},
    ErrorCodeInfo{body_too_large, "body_too_large", 413, "The announced body is larger than any request may be."},
    ErrorCodeInfo{head_too_large, "head_too_large", 431, "The request head is larger than the server reads."},
    ErrorCodeInfo{internal, "internal", 500, "Any other failure; the message describes it."},
    ErrorCodeInfo{body_not_object, "body_not_object", 500, "The body, or a bundle's metadata, is JSON but not an object."},
    ErrorCodeInfo{disk_full, "disk_full", 500, "A write failed for lack of disk space: free space, then retry."},
    ErrorCodeInfo{not_implemented, "not_implemented", 501, "The route exists but has no endpoint in this build."},
    ErrorCodeInfo{unsupported_method, "unsupported_method", 501, "The HTTP method is not one the server answers."},
    ErrorCodeInfo{page_timeout, "page_timeout", 503, "Drawing or reading a page took too long."},
    ErrorCodeInfo{upstream_status, "upstream_status", 502,
                  "The model service answered with an error status, given in X-Tessaro-Upstream-Status "
                  "(401/403: the key, 404: the address or model, 429: the rate)."},
    ErrorCodeInfo{upstream_unreachable, "upstream_unreachable", 502,
                  "The model service cannot be reached: no connection, no such host, TLS failed."},
    ErrorCodeInfo{upstream_timeout, "upstream_timeout", 502, "The model service sent nothing for too long."},
    ErrorCodeInfo{upstream_cut, "upstream_cut", 502, "The model service's reply broke off before its end."},
    ErrorCodeInfo{model_reply_unreadable, "model_reply_unreadable", 502,
                  "The model's reply is not what was asked for: not a chat completion, or no JSON where JSON was asked."},
    ErrorCodeInfo{base_url_invalid, "base_url_invalid", 502, "The base URL has no http:// or https:// scheme."},
    ErrorCodeInfo{model_settings_invalid, "model_settings_invalid", 502,
                  "The base URL or API key cannot be sent: not text, or a key with a line break."},
    ErrorCodeInfo{upstream_failed, "upstream_failed", 502, "Any other failure while asking the model service."},
};

// The rows stand in the enum's order, so a code finds its row by its value.
constexpr bool in_enum_order() {
  // Compares each row's code with its index and stops at the first mismatch. If the row of
  // field_too_long (value 1) were left out, model_not_configured (value 2) would stand at index 1
  // and the check would fail. Swapped and repeated rows fail in the same way.
  for (std::size_t i = 0; i < kCodes.size(); ++i)
    if (static_cast<std::size_t>(kCodes[i].code) != i) return false;
  return true;
}
// Without this check a misplaced row would still compile, and error_info would answer with another
// code's name and status.
static_assert(in_enum_order(), "error code rows must follow the enum");
// The order check alone passes when rows are missing at the end, because those that remain still
// match their indexes. The last enumerator has the value 46, so the table must have 47 rows; if
// the row of upstream_failed were dropped, only this line would notice.
static_assert(kCodes.size() == static_cast<std::size_t>(upstream_failed) + 1, "every error code needs its row");

}  // namespace

// The span views the static table and copies nothing, so it stays valid for the whole run of the
// program.
std::span<const ErrorCodeInfo> error_codes() { return kCodes; }

// There is no range check: the argument must be a declared enumerator, for which the checks above
// guarantee a row. An integer cast to ErrorCode from elsewhere could index past the end. The
// reference points into the static table, so callers may keep it, as they may the name and meaning
// it holds.
const ErrorCodeInfo& error_info(ErrorCode code) { return kCodes[static_cast<std::size_t>(code)]; }

}  // namespace tessaro
