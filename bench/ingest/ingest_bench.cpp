// Drives one real server: creates a course, uploads a PDF through POST
// /api/courses/{id}/resources, then exports and re-imports the course. Prints one
// "key=value" line per figure; the server's peak resident memory comes from VmHWM.
//
//   ingest_bench FILE.pdf [SERVER_BINARY]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "bench/support/server_probe.h"
#include "common/base64.h"
#include "common/json_writer.h"
#include "tests/support/server_process.h"

namespace {

using tessaro::Json;
using namespace tessaro::bench;
using tessaro::testing::HttpReply;
using tessaro::testing::ServerOptions;
using tessaro::testing::ServerProcess;

// VmHWM is a high-water mark that doesn't fall when memory is freed, so each reading covers the
// server's life up to that moment.
long peak_rss_kib(int pid) { return proc_status_kib(pid, "VmHWM:"); }

}  // namespace

// Exits with 2 for a missing argument or an unreadable PDF, 1 when the upload, export or import
// fails, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: ingest_bench FILE.pdf [SERVER_BINARY]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string pdf = ss.str();
  // A file that cannot be opened leaves the string empty, so this one test catches both a missing
  // and an empty file.
  if (pdf.empty()) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }

  ServerOptions options;
  if (argc > 2) options.binary = argv[2];
  ServerProcess server(options);
  const int port = server.port();

  HttpReply created = post_slow(port, "/api/courses", R"({"name": "bench"})");
  const std::string cid = created.json()["id"];

  Json body = Json::object();
  body["filename"] = "refman.pdf";
  body["data"] = tessaro::base64_encode(pdf);
  // Encoded and serialised before the clock starts, so the upload time leaves out the client's own
  // preparation.
  const std::string upload_body = body.dump();
  body = Json();

  auto t0 = std::chrono::steady_clock::now();
  HttpReply up = post_slow(port, "/api/courses/" + cid + "/resources", upload_body);
  const double upload_s = seconds_since(t0);
  // Stops here because the export and the chunk count printed below both depend on a successful
  // upload.
  if (up.status != 200) {
    std::cerr << "upload failed: " << up.status << " " << up.body << "\n";
    return 1;
  }
  // Read before the export starts; a later reading would mix in the peaks of export and import.
  const long rss_after_upload = peak_rss_kib(server.pid());

  t0 = std::chrono::steady_clock::now();
  HttpReply exported = get_slow(port, "/api/courses/" + cid + "/export");
  const double export_s = seconds_since(t0);

  // Built between the two timed spans, so encoding the bundle counts towards neither export nor
  // import.
  Json import_json = Json::object();
  import_json["data"] = tessaro::base64_encode(exported.body);
  const std::string import_body = import_json.dump();
  t0 = std::chrono::steady_clock::now();
  HttpReply imported = post_slow(port, "/api/courses/import", import_body);
  const double import_s = seconds_since(t0);

  std::printf("pdf_bytes=%zu\n", pdf.size());
  std::printf("upload_seconds=%.3f\n", upload_s);
  std::printf("chunks=%s\n", up.json()["chunks"].dump().c_str());
  // The probe's figure is in KiB, so 524288 prints as 512.0.
  std::printf("peak_rss_mib_after_upload=%.1f\n", rss_after_upload / 1024.0);
  std::printf("export_seconds=%.3f\n", export_s);
  std::printf("bundle_bytes=%zu\n", exported.body.size());
  std::printf("import_seconds=%.3f\n", import_s);
  std::printf("import_status=%d\n", imported.status);
  // The count is looked up only in a 200 answer; otherwise a dash keeps the key in the output.
  std::printf("imported_chunks=%s\n", imported.status == 200 ? imported.json()["chunks"].dump().c_str() : "-");
  std::printf("peak_rss_mib_total=%.1f\n", peak_rss_kib(server.pid()) / 1024.0);
  // A failed export or import still prints its figures and shows in the exit code.
  return exported.status == 200 && imported.status == 200 ? 0 : 1;
}
