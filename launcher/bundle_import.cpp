#include "launcher/bundle_import.h"

#include <fstream>
#include <iterator>

#include "common/base64.h"
#include "common/json_writer.h"
#include "launcher/local_http.h"

namespace fs = std::filesystem;

namespace tessaro::launcher {

namespace {

// No limit applies to bundles; the wait is the server's own import time.
constexpr long IMPORT_TIMEOUT_MS = 10L * 60 * 1000;

}  // namespace

ImportOutcome import_bundle(int port, const std::string& token, const fs::path& file) {
  ImportOutcome outcome;
  outcome.file = file.string();
  std::string bytes;
  std::error_code error;
  bool read = false;
  if (fs::is_regular_file(file, error)) {
    try {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      read = !in.bad() && in.is_open();
    } catch (const std::exception&) {
      read = false;
    }
  }
  if (!read) {
    outcome.error = "无法读取文件 " + outcome.file;
    return outcome;
  }
  Json body = {{"data", base64_encode(bytes)}};
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/courses/import";
  LocalAnswer answer = local_request(url, token, write_json(body), IMPORT_TIMEOUT_MS);
  if (answer.failure) {
    outcome.error = *answer.failure;
    return outcome;
  }
  try {
    Json reply = parse_json(answer.body);
    if (answer.status == 200 && reply.is_object()) {
      outcome.id = reply.at("id").get<std::string>();
      outcome.name = reply.at("name").get<std::string>();
      outcome.chunks = reply.at("chunks").get<long long>();
      outcome.ok = true;
    } else if (reply.is_object() && reply.contains("error") && reply["error"].is_string()) {
      outcome.error = reply["error"].get<std::string>();
    } else {
      outcome.error = "HTTP " + std::to_string(answer.status);
    }
  } catch (const std::exception&) {
    outcome.ok = false;
    outcome.error = "HTTP " + std::to_string(answer.status);
  }
  return outcome;
}

std::string import_notice(const ImportOutcome& outcome) {
  Json notice;
  if (outcome.ok) {
    notice["imported"] = {{"id", outcome.id}, {"name", outcome.name}, {"chunks", outcome.chunks}};
  } else {
    notice["import_failed"] = {{"file", outcome.file}, {"error", outcome.error}};
  }
  return write_json(notice, {-1, false, true});
}

std::string server_notice(const char* state) { return write_json(Json{{"server", state}}, {-1, false, true}); }

}  // namespace tessaro::launcher
