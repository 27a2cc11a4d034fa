/*
 * Test helpers that drive a running server over HTTP and then look behind it, at its database, its
 * stored books and its entries in /proc. The HTTP helpers build JSON bodies, with file contents in
 * Base64; some expect status 200 themselves, while the upload and import helpers return the reply
 * unjudged so that refusals can be tested. Bundles are packed and unpacked in memory with libzip.
 * Database queries each open a connection of their own to tutor.db, so they work beside a running
 * server as well as after it has stopped.
 */
#include "tests/library/library_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "common/base64.h"
#include "common/split.h"

namespace tessaro::testing {

std::string create_course(int port, const Json& body) {
  HttpReply r = http_post_json(port, "/api/courses", body);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json().value("id", "");
}

// Returns the whole request as text, so a test can also send it in its own way. The query goes
// straight after the path and must bring its own "?".
std::string upload_request(int port, const std::string& cid, const std::string& filename, const std::string& bytes,
                           const std::string& query) {
  Json body = Json::object();
  body["filename"] = filename;
  body["data"] = base64_encode(bytes);
  const std::string text = body.dump();
  return "POST /api/courses/" + cid + "/resources" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\n" + token_line() + "Content-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\n\r\n" + text;
}

HttpReply upload(int port, const std::string& cid, const std::string& filename, const std::string& bytes,
                 double timeout_seconds, const std::string& query) {
  return http_raw(port, upload_request(port, cid, filename, bytes, query), timeout_seconds);
}

Json course_detail(int port, const std::string& cid) {
  HttpReply r = http_get(port, "/api/courses/" + cid);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json();
}

Json book_list(int port, const std::string& cid) {
  HttpReply r = http_get(port, "/api/courses/" + cid + "/resources");
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json()["resources"];
}

std::vector<ZipItem> unzip(const std::string& archive) {
  std::vector<ZipItem> items;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the bytes with the caller: libzip reads them in place, so the archive string must
  // outlive za.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  // ZIP_CHECKCONS makes an archive whose headers contradict each other fail here.
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
  if (!za) {
    // A failed open leaves the source with us; after a successful one it belongs to za and goes
    // with it.
    if (src) zip_source_free(src);
    ADD_FAILURE() << "not a ZIP archive: " << zip_error_strerror(&err);
    zip_error_fini(&err);
    return items;
  }
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    ZipItem item{st.name, st.comp_method, st.mtime, std::string(st.size, '\0')};
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    // An empty entry has nothing to read. An entry that cannot be read is reported but still
    // listed, so the number of items matches the archive.
    if (!f || (st.size && zip_fread(f, item.data.data(), st.size) != static_cast<zip_int64_t>(st.size)))
      ADD_FAILURE() << "cannot read entry " << st.name;
    if (f) zip_fclose(f);
    items.push_back(std::move(item));
  }
  zip_discard(za);
  return items;
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries, bool stored) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open_from_source");
  // zip_close gives up the archive's reference to the buffer; this extra one keeps the finished
  // bytes readable until zip_source_free below.
  zip_source_keep(buffer);
  for (const auto& [name, data] : entries) {
    // The data is not copied, and is read only in zip_close, so the entries must stay alive until
    // then.
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (stored && index >= 0) zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close");
  zip_source_open(buffer);
  // The position at the end is the archive's size; the second seek goes back to read it from the
  // start.
  zip_source_seek(buffer, 0, SEEK_END);
  std::string out(static_cast<std::size_t>(zip_source_tell(buffer)), '\0');
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

// The same seed gives the same bytes. Each draw fills eight, the last one only what is left: for
// 10 bytes, 8 and then 2.
std::string random_bytes(std::size_t bytes, std::uint64_t seed) {
  std::mt19937_64 next(seed);
  std::string out(bytes, '\0');
  for (std::size_t i = 0; i < bytes; i += 8) {
    const std::uint64_t v = next();
    std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, bytes - i));
  }
  return out;
}

std::string make_bundle(const Json& meta, const std::string& chunk_lines) {
  return make_zip({{"meta.json", write_json(meta)}, {"chunks.jsonl", chunk_lines}});
}

// With a status other than 200 only the reply is filled in; entries, meta and chunks stay empty.
Exported export_course(int port, const std::string& cid, const std::string& query) {
  Exported e;
  e.reply = http_get(port, "/api/courses/" + cid + "/export" + query);
  EXPECT_EQ(e.reply.status, 200) << e.reply.body;
  if (e.reply.status != 200) return e;
  e.entries = unzip(e.reply.body);
  for (const ZipItem& item : e.entries) {
    if (item.name == "meta.json") e.meta = parse_json(item.data);
    // A course without chunks has an empty chunks.jsonl, which must not reach the parser as one
    // blank line.
    if (item.name != "chunks.jsonl" || item.data.empty()) continue;
    for (std::string_view line : split(item.data, '\n', Empties::keep)) e.chunks.push_back(parse_json(line));
  }
  return e;
}

HttpReply import_bundle(int port, const std::string& archive) {
  Json body = Json::object();
  body["data"] = base64_encode(archive);
  return http_post_json(port, "/api/courses/import", body);
}

// The caller closes the connection. Without SQLITE_OPEN_CREATE a missing database is a failure,
// not a new empty file.
sqlite3* open_tutor_db(const std::filesystem::path& data_dir) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((data_dir / "tutor.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open tutor.db";
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
    sqlite3_close(db);
    return nullptr;
  }
  // Waits up to 30 seconds for a lock the server holds.
  sqlite3_busy_timeout(db, 30000);
  // Without this, closing the last connection would delete the log and its index, changing what a
  // stopped server left on disk.
  int persist = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  return db;
}

// Runs the first statement in sql and gives one object per row, keyed by column name. Statements
// that change the database work too and give no rows.
std::vector<Json> db_rows(const std::filesystem::path& data_dir, const std::string& sql) {
  std::vector<Json> rows;
  sqlite3* db = open_tutor_db(data_dir);
  if (!db) return rows;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
    sqlite3_close(db);
    return rows;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    Json row = Json::object();
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const char* name = sqlite3_column_name(st, i);
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER: row[name] = sqlite3_column_int64(st, i); break;
        case SQLITE_FLOAT: row[name] = sqlite3_column_double(st, i); break;
        case SQLITE_NULL: row[name] = nullptr; break;
        // Text and blobs are taken by byte count, so embedded zero bytes survive.
        default:
          row[name] = std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// For queries of a single numeric column. COUNT(*) gives a row even for zero matches, so -1 means
// the query did not run.
long long db_count(const std::filesystem::path& data_dir, const std::string& sql) {
  auto rows = db_rows(data_dir, sql);
  if (rows.empty()) return -1;
  return rows[0].begin()->get<long long>();
}

// The kernel lists children under the thread that started them, so every thread is asked. A
// process that is gone gives an empty list.
std::vector<int> child_processes(int pid) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (int child; in >> child;) out.push_back(child);
  }
  return out;
}

int open_sockets(int pid) {
  int n = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    // A socket's link reads like "socket:[123]". A descriptor closed meanwhile gives an empty path
    // and adds 0.
    n += std::filesystem::read_symlink(fd.path(), link_ec).string().rfind("socket:", 0) == 0;
  }
  return n;
}

// Sorted, because directory order is unspecified and tests compare the lists. Without a books
// directory the list is empty.
std::vector<std::string> book_files(const std::filesystem::path& data_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(data_dir / "books", ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tessaro::testing
