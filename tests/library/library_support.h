#pragma once
// Shared helpers of the course-library black-box tests: API calls, bundle archives and
// a look into the server's database file.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "tests/support/http_client.h"

struct sqlite3;

namespace tessaro::testing {

// POST /api/courses; fails the test unless it answers 200. Gives the new id.
std::string create_course(int port, const Json& body);
// POST /api/courses/{cid}/resources, `query` added to the path as it is ("?ocr=0");
// large files under a sanitizer may need a long `timeout`.
HttpReply upload(int port, const std::string& cid, const std::string& filename, const std::string& bytes,
                 double timeout_seconds = 60, const std::string& query = "");
// The whole request upload() sends.
std::string upload_request(int port, const std::string& cid, const std::string& filename, const std::string& bytes,
                           const std::string& query = "");
// GET /api/courses/{cid} as JSON (expects 200).
Json course_detail(int port, const std::string& cid);
// The "resources" array of GET /api/courses/{cid}/resources (expects 200).
Json book_list(int port, const std::string& cid);

struct ZipItem {
  std::string name;
  int method = -1;        // libzip's ZIP_CM_* value
  std::time_t mtime = 0;
  std::string data;
};
// Every entry of an archive, in archive order; fails the test on a broken archive.
std::vector<ZipItem> unzip(const std::string& archive);
// An archive with the entries in order, deflated, or stored as they are.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries, bool stored = false);
// `bytes` bytes that do not compress, the same for the same seed.
std::string random_bytes(std::size_t bytes, std::uint64_t seed);
// A bundle with this "meta.json" text and "chunks.jsonl" text.
std::string make_bundle(const Json& meta, const std::string& chunk_lines);

// The export of a course, unpacked: meta.json parsed, chunk lines parsed.
struct Exported {
  HttpReply reply;
  std::vector<ZipItem> entries;
  Json meta;
  std::vector<Json> chunks;
};
// `query` is added to the export's path as it is ("?with_books=1").
Exported export_course(int port, const std::string& cid, const std::string& query = "");
HttpReply import_bundle(int port, const std::string& archive);

// A connection to DATA_DIR/tutor.db that, like the server's, leaves the log files in place
// when it closes (on a full disk they could not be made again); null, with a test
// failure, when it cannot be opened. Closed with sqlite3_close.
sqlite3* open_tutor_db(const std::filesystem::path& data_dir);
// Rows of a query against DATA_DIR/tutor.db, each as an object keyed by column name.
std::vector<Json> db_rows(const std::filesystem::path& data_dir, const std::string& sql);
long long db_count(const std::filesystem::path& data_dir, const std::string& sql);

// The processes `pid` has started and not yet reaped (a server's OCR workers).
std::vector<int> child_processes(int pid);
// The sockets `pid` holds open: a server's listening socket and each connection it has
// not closed yet.
int open_sockets(int pid);

// The names of the files in DATA_DIR/books, sorted (none when the folder is missing).
std::vector<std::string> book_files(const std::filesystem::path& data_dir);
// The whole content of a file ("" when it cannot be read).
std::string file_bytes(const std::filesystem::path& path);

}  // namespace tessaro::testing
