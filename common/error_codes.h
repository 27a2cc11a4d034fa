#pragma once
// The stable codes of the failures the server answers, one for each failure a learner or
// a client could act on differently. Every error answer names its code in the header
// X-Tessaro-Error; clients choose by the code, never by the words of the message, which
// are for people and may change. The table in error_codes.cpp is the only list: a code
// is added there and here, and its status comes from there, so an error cannot carry a
// status its code does not have.
#include <span>
#include <string_view>

namespace tessaro {

enum class ErrorCode {
  // 400: the request itself
  bad_request,
  field_too_long,
  model_not_configured,
  file_too_large,
  unsupported_type,
  pdf_unreadable,
  upload_disk_full,
  upload_cancelled,
  upload_id_in_use,
  upload_finished,
  upload_failed,
  bundle_unreadable,
  bundle_book_shared,
  no_pdf_original,
  // 401, 403
  token_required,
  foreign_origin,
  forbidden,
  // 404
  not_found,
  no_such_endpoint,
  course_not_found,
  model_config_not_found,
  session_not_found,
  book_not_found,
  page_not_found,
  chunk_not_found,
  upload_not_found,
  practice_not_found,
  card_not_found,
  // 408, 409, 413, 431: the request's shape and timing
  head_timeout,
  card_not_due,
  card_not_reviewed,
  body_too_large,
  head_too_large,
  // 500, 501, 503: the server
  internal,
  body_not_object,
  disk_full,
  not_implemented,
  unsupported_method,
  page_timeout,
  // 502: the model service
  upstream_status,
  upstream_unreachable,
  upstream_timeout,
  upstream_cut,
  model_reply_unreadable,
  base_url_invalid,
  model_settings_invalid,
  upstream_failed,  // stays last: the table's completeness check counts up to it
};

struct ErrorCodeInfo {
  ErrorCode code;
  std::string_view name;     // the header's value, snake_case; never changes once released
  int status;                // the HTTP status of every answer with this code
  std::string_view meaning;  // what happened, for the developers' guide
};

// Every code, in the order of the enum.
std::span<const ErrorCodeInfo> error_codes();

// The row of `code`.
const ErrorCodeInfo& error_info(ErrorCode code);
inline std::string_view error_name(ErrorCode code) { return error_info(code).name; }
inline int error_status(ErrorCode code) { return error_info(code).status; }

}  // namespace tessaro
