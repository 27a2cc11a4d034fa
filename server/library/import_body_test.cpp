#include "server/library/import_body.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/errors.h"
#include "common/request_fields.h"
#include "common/truthiness.h"
#include "tests/support/buffer_connection.h"
#include "tests/support/temp_db.h"

namespace tessaro::library {
namespace {

// A body that arrives `piece` bytes at a time.
class PieceConnection : public http::Connection {
 public:
  PieceConnection(const std::string& body, std::size_t piece) : body_(body), piece_(piece) {}
  std::string read_some(std::size_t max) override {
    std::string out = body_.substr(at_, std::min(max, piece_));
    at_ += out.size();
    return out;
  }
  bool write(std::string_view) override { return true; }
  bool peer_gone() override { return false; }

 private:
  const std::string& body_;
  std::size_t piece_, at_ = 0;
};

http::Handler post(http::Connection& conn, std::size_t length) {
  return http::Handler(conn, "POST", "/api/courses/import", {{"Content-Length", std::to_string(length)}}, 8123);
}

// What an import takes from the body, as one comparable text: "=" and the bundle's
// bytes, or the failure. Where the JSON parser says a body is not JSON is left out: it
// counts from the start of what it parsed.
std::string failure(const ApiError& e) {
  const std::string what = e.what();
  return std::string(error_name(e.code)) + " " + (what.starts_with("bad request: ") ? "bad request" : what);
}

const Json& data_of(const Json& body) {
  const Json& b = require_object(body);
  auto data = b.find("data");
  if (data == b.end() || counts_false(*data)) throw HttpError(ErrorCode::bad_request, "压缩包数据为空");
  if (!data->is_string()) throw HttpError(ErrorCode::bad_request, "数据不是文本");
  return *data;
}

std::string decoded(const Json& data) {
  try {
    return "=" + base64_decode(data.get_ref<const std::string&>());
  } catch (const std::invalid_argument& e) {
    return std::string("Base64: ") + e.what();
  }
}

// The body read whole, as every JSON body.
std::string read_whole(const std::string& body) {
  http::BufferConnection conn(body);
  http::Handler h = post(conn, body.size());
  try {
    return decoded(data_of(h.read_json_or_400()));
  } catch (const ApiError& e) {
    return failure(e);
  }
}

std::string read_streamed(const std::string& body, std::size_t piece) {
  testing::TempDb temp(false);
  store::ScratchFile file(temp.dir());
  PieceConnection conn(body, piece);
  http::Handler h = post(conn, body.size());
  try {
    const StreamedImport in = stream_import_body(h, file);
    const Json& data = data_of(in.body);
    if (!in.data_in_file) return decoded(data);
    if (in.base64_error) return "Base64: " + *in.base64_error;
    return "=" + file.read(0, static_cast<std::size_t>(file.size()) + 1);
  } catch (const ApiError& e) {
    return failure(e);
  }
}

// Whatever the body, the streamed reading takes what the whole one takes, or fails as
// it fails, wherever the pieces end.
TEST(ImportBody, StreamedTakesWhatTheWholeBodyGives) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 7));
  const std::string b64 = base64_encode(bytes);        // long enough to go to the file
  const std::string other = base64_encode("another");  // short: stays in the body
  std::string escaped;  // as a writer that escapes '/' and breaks lines would send it
  for (char c : b64) escaped += c == '/' ? std::string("\\/") : c == 'A' ? std::string("\\u0041\\n") : std::string(1, c);
  const std::string half = b64.substr(0, 100), rest = b64.substr(100);
  const std::string cases[] = {
      "{\"data\": \"" + b64 + "\"}",
      "{\"data\":\"" + b64 + "\"}",
      "{ \"data\" :\n \"" + b64 + "\" }",
      "{\"name\": \"" + std::string(200, 'n') + "\", \"data\": \"" + b64 + "\", \"x\": [1, {\"data\": 2}]}",
      "{\"data\": \"" + escaped + "\"}",
      "{\"d\\u0061ta\": \"" + b64 + "\"}",
      "{\"data\": \"" + other + "\"}",
      "{\"data\": \"" + b64 + "\", \"data\": \"" + other + "\"}",  // the last one counts
      "{\"data\": \"" + other + "\", \"data\": \"" + b64 + "\"}",
      "{\"data\": \"" + base64_encode("first one, long enough to be streamed.......................") +
          "\", \"data\": \"" + b64 + "\"}",
      "{\"x\": {\"data\": \"" + b64 + "\"}, \"data\": \"" + other + "\"}",
      "{\"x\": [\"data\", \"" + b64 + "\"]}",
      "{\"data\": \"" + base64_encode(bytes + "x") + "garbage after the end\"}",
      "{\"data\": \"" + b64 + "\\\"quoted\\\\\"}",
      // Not Base64.
      "{\"data\": \"" + b64 + "Q\"}",
      "{\"data\": \"" + b64 + "QQ=\"}",
      "{\"data\": \"" + half + "é" + rest + "\"}",
      "{\"data\": \"" + half + "\\u00e9" + rest + "\"}",
      "{\"data\": \"" + half + "\xD6\xD0" + rest + "\"}",  // GBK
      // Not JSON, or no data to take.
      "{\"data\": \"" + half + "\n" + rest + "\"}",
      "{\"data\": \"" + half + "\\x" + rest + "\"}",
      "{\"data\": \"" + half + "\\u12G4" + rest + "\"}",
      "{\"data\": \"" + half + "\\ud800" + rest + "\"}",
      "{\"data\": \"" + half + "\xFF\xFF" + rest + "\"}",
      "{\"data\": \"" + b64,
      "{\"data\": \"" + b64 + "\"} trailing",
      "{\"data\": \"" + b64 + "\", \"deep\": " + std::string(600, '[') + std::string(600, ']') + "}",
      "[\"data\", \"" + b64 + "\"]",
      "{\"data\": \"\"}",
      "{\"data\": 5}",
      "{\"data\": null, \"other\": \"" + b64 + "\"}",
      "{}",
      "",
  };
  for (const std::string& body : cases) {
    const std::string whole = read_whole(body);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}})
      EXPECT_EQ(read_streamed(body, piece), whole) << body.substr(0, 80) << " in pieces of " << piece;
  }
}

// A body is streamed for its bundle; the rest of it is held like a body read whole.
TEST(ImportBody, WhatIsNotTheBundleIsHeldToTheInMemoryLimit) {
  const std::string data = "{\"data\": \"" + base64_encode(std::string(300, 'b')) + "\", \"pad\": \"";
  const std::string at = data + std::string(kImportInMemoryBody - data.size() - 2, ' ') + "\"}";
  EXPECT_EQ(read_streamed(at, 65536), "=" + std::string(300, 'b'));
  EXPECT_EQ(read_streamed(data + std::string(kImportInMemoryBody, ' ') + "\"}", 65536),
            "bad_request 导入请求中压缩包数据以外的内容超过 64 MiB");
}

}  // namespace
}  // namespace tessaro::library
