// A full disk: the data directory on a small tmpfs that a filler file fills while the
// server runs. Mounting needs root and a mount namespace of its own; skipped otherwise.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <optional>

#include "tests/library/library_support.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

const char* const kDiskFull = "磁盘空间不足：";

// A tmpfs of `size` (30 MB unless given) in a mount namespace of this test process alone;
// the servers it starts share the namespace. Unmounted at the end.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size = "30m") : dir_(make_temp_dir("tessaro-small-disk")) {
    if (::geteuid() != 0) {
      skip_ = "needs root";
    } else if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      skip_ = "no private mount namespace";
    } else if (::mount("tessaro-test", dir_.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) != 0) {
      skip_ = "cannot mount a tmpfs";
    }
  }
  ~SmallDisk() {
    if (skip_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& skip_reason() const { return skip_; }
  const fs::path& path() const { return dir_; }

  // Grows the filler file until the disk takes no more.
  void fill() const {
    int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 16, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  void empty() const { fs::remove(dir_ / "filler"); }

 private:
  fs::path dir_;
  std::string skip_;
};

// A read transaction of another program, held until destruction: the database file
// cannot take in the log beyond what it sees.
class HeldSnapshot {
 public:
  explicit HeldSnapshot(const fs::path& data_dir) : db_(open_tutor_db(data_dir)) {
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN; SELECT COUNT(*) FROM courses;", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~HeldSnapshot() { sqlite3_close(db_); }
  HeldSnapshot(const HeldSnapshot&) = delete;
  HeldSnapshot& operator=(const HeldSnapshot&) = delete;

 private:
  sqlite3* db_;
};

class FullDisk : public ::testing::Test {
 protected:
  explicit FullDisk(const std::string& size = "30m") : disk(size) {}
  void SetUp() override {
    if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
  }
  // (Re)starts the server on the small disk.
  int start() {
    server.reset();
    ServerOptions o;
    o.data_dir = data;
    return server.emplace(o).port();
  }
  // Whole means of its full size, every block allocated, and owner-only.
  bool reserve_is_whole() const {
    struct stat st {};
    if (::lstat((data / "reserve.bin").c_str(), &st) != 0) return false;
    return st.st_size >= (1 << 20) && st.st_blocks * 512 >= st.st_size && (st.st_mode & 0777) == 0600;
  }
  long long rows_of(const std::string& table, const std::string& column, const std::string& cid) const {
    return db_count(data, "SELECT COUNT(*) FROM " + table + " WHERE " + column + "='" + cid + "'");
  }

  SmallDisk disk;
  fs::path data = disk.path() / "data";
  std::optional<ServerProcess> server;
  const std::string textbook = std::string(200000, 'a');
};

void expect_disk_full(const HttpReply& r, int status) {
  EXPECT_EQ(r.status, status) << r.body;
  EXPECT_EQ(r.json().value("error", "").rfind(kDiskFull, 0), 0u) << r.body;
}

TEST_F(FullDisk, CoursesCanBeDeletedAndReadAndTheReserveComesBackWithSpace) {
  int port = start();
  EXPECT_TRUE(reserve_is_whole());
  std::string gone = create_course(port, {{"name", "删掉的"}});
  std::string kept = create_course(port, {{"name", "留下的"}});
  ASSERT_EQ(upload(port, gone, "a.txt", textbook).status, 200);
  ASSERT_EQ(upload(port, kept, "b.txt", textbook).status, 200);

  disk.fill();
  // The deletion's first attempt finds no room for its log and releases the reserve.
  HttpReply del = http_request(port, "DELETE", "/api/courses/" + gone);
  EXPECT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(del.body, R"({"ok": true})");
  EXPECT_FALSE(fs::exists(data / "reserve.bin"));
  const std::pair<const char*, const char*> owned[] = {{"courses", "id"}, {"chunks", "course_id"},
                                                       {"resources", "course_id"}};
  for (auto [table, column] : owned) EXPECT_EQ(rows_of(table, column, gone), 0) << table;
  EXPECT_GT(rows_of("chunks", "course_id", kept), 0);

  disk.fill();  // the released space too: no reserve is left to give
  expect_disk_full(upload(port, kept, "c.txt", textbook), 400);
  expect_disk_full(http_post_json(port, "/api/courses", {{"name", "新课"}}), 500);
  for (bool restarted : {false, true}) {
    if (restarted) port = start();
    HttpReply list = http_get(port, "/api/courses");
    ASSERT_EQ(list.status, 200) << list.body;
    ASSERT_EQ(list.json()["courses"].size(), 1u) << restarted;
    EXPECT_EQ(list.json()["courses"][0]["id"], kept);
    EXPECT_EQ(course_detail(port, kept)["chunks"], rows_of("chunks", "course_id", kept));
  }
  EXPECT_EQ(rows_of("resources", "course_id", kept), 1);  // the refused upload left nothing
  EXPECT_EQ(book_files(data).size(), 1u);                 // no original of it, nor of the deleted course

  disk.empty();
  EXPECT_FALSE(fs::exists(data / "reserve.bin"));  // nothing wrote since the space came back
  create_course(port, {{"name", "新课"}});
  EXPECT_TRUE(reserve_is_whole());
}

// What the disk holds free now, in bytes.
std::uint64_t free_bytes(const fs::path& dir) {
  struct statvfs st {};
  return ::statvfs(dir.c_str(), &st) == 0 ? std::uint64_t{st.f_bavail} * st.f_frsize : 0;
}

// A bundle too large to hold in memory goes to a scratch file beside the data, and an
// export with books is written to one: a disk that fills meanwhile answers the
// disk-full message and keeps nothing of either. An export without books is made in
// memory, as ever.
TEST_F(FullDisk, BundlesThatDoNotFitLeaveNothing) {
  const int port = start();
  const std::string cid = create_course(port, {{"name", "有书"}});
  ASSERT_EQ(upload(port, cid, "a.txt", textbook).status, 200);
  const Json meta = {{"course", {{"name", "大"}}}, {"resources", Json::array({Json{{"id", "a"}, {"rtype", "txt"}}})}};
  const std::string bundle =
      make_zip({{"meta.json", write_json(meta)}, {"chunks.jsonl", ""}, {"books/a.txt", random_bytes(50u << 20, 3)}},
               true);  // 67 MiB of Base64 on a disk of 30 MB
  const std::uint64_t room = free_bytes(data);
  expect_disk_full(import_bundle(port, bundle), 500);
  EXPECT_EQ(db_count(data, "SELECT COUNT(*) FROM courses"), 1);
  EXPECT_EQ(book_files(data).size(), 1u);
  EXPECT_GT(free_bytes(data) + (1 << 20), room);  // the scratch file's blocks came back
  EXPECT_TRUE(reserve_is_whole());

  disk.fill();
  expect_disk_full(http_get(port, "/api/courses/" + cid + "/export?with_books=1"), 500);
  EXPECT_EQ(http_get(port, "/api/courses/" + cid + "/export").status, 200);
  disk.empty();
  EXPECT_EQ(export_course(port, cid, "?with_books=1").entries.size(), 3u);
}

// The disk fills while the log still holds committed uploads that the database file has
// not taken in yet (a reader held them back), more than the reserve: taking them in
// would swallow the room a deletion needs.
TEST_F(FullDisk, DeletesWhileTheLogAwaitsACheckpoint) {
  int port = start();
  std::string gone = create_course(port, {{"name", "删掉的"}});
  std::string kept = create_course(port, {{"name", "留下的"}});
  ASSERT_EQ(upload(port, gone, "a.txt", textbook).status, 200);
  {
    HeldSnapshot reader(data);
    std::string large;
    while (large.size() < 9'000'000) large += "lorem ipsum dolor sit amet ";
    ASSERT_EQ(upload(port, kept, "b.txt", large, 240).status, 200);
    disk.fill();
  }
  HttpReply del = http_request(port, "DELETE", "/api/courses/" + gone);
  EXPECT_EQ(del.status, 200) << del.body;
  HttpReply list = http_get(port, "/api/courses");
  ASSERT_EQ(list.json()["courses"].size(), 1u) << list.body;
  EXPECT_EQ(list.json()["courses"][0]["id"], kept);
}

// Start-up on a full disk, with the reserve in place, when it has to write something.
TEST_F(FullDisk, StartsWhenStartUpNeedsRoom) {
  struct Case {
    const char* what;
    std::function<void()> while_stopped;
  } cases[] = {
      {"the log index was removed by another program", [&] { fs::remove(data / "tutor.db-shm"); }},
      {"a migration is due", [&] {
         db_rows(data, "ALTER TABLE courses DROP COLUMN teaching_mode");
         db_rows(data, "PRAGMA user_version=0");  // a database from before the numbered schema
       }},
  };
  for (const Case& c : cases) {
    disk.empty();
    std::string cid = create_course(start(), {{"name", "课程"}});
    ASSERT_TRUE(reserve_is_whole()) << c.what;
    server.reset();
    c.while_stopped();
    disk.fill();
    int port = start();
    EXPECT_EQ(course_detail(port, cid)["course"]["teaching_mode"], "socratic") << c.what;
    EXPECT_FALSE(fs::exists(data / "reserve.bin")) << c.what;  // it gave the room
  }
}

// A course of 20,000 English and 5,000 Chinese chunks on a disk large enough to hold it.
class FullDiskLargeCourse : public FullDisk {
 protected:
  FullDiskLargeCourse() : FullDisk("160m") {}

  // Chunks of one book of the course, written straight into the database while the
  // server is stopped (uploading them would take minutes).
  void add_chunks(const std::string& cid, const std::string& rid, const std::string& text, int n) {
    sqlite3* db = open_tutor_db(data);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const std::string add_book = "INSERT INTO resources (id, course_id, filename, rtype, chunk_count) VALUES ('" + rid +
                                 "', '" + cid + "', '" + rid + ".txt', 'txt', " + std::to_string(n) + ")";
    ASSERT_EQ(sqlite3_exec(db, add_book.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO chunks (course_id, resource_id, text, chapter, page) VALUES (?, ?, ?, '1', ?)",
                       -1, &st, nullptr);
    for (int i = 0; i < n; ++i) {
      const std::string t = std::to_string(i) + " " + text;
      sqlite3_bind_text(st, 1, cid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, rid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, t.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 4, i / 3 + 1);
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
};

// Once a failing write has released the reserve, nothing but deletions may use its room,
// and a large course is deleted on the full disk, in batches, for good.
TEST_F(FullDiskLargeCourse, OnlyDeletionsWriteUntilTheReserveIsBack) {
  int port = start();
  const std::string big = create_course(port, {{"name", "大课程"}});
  const std::string kept = create_course(port, {{"name", "留下的"}});
  ASSERT_EQ(upload(port, kept, "kept.txt", textbook).status, 200);
  server.reset();
  std::string english, chinese;
  while (english.size() < 900) english += "The numeric vector is the simplest data structure in R. ";
  while (chinese.size() < 2400) chinese += "宏包提供了排版中文所需的字体与格式命令。";
  add_chunks(big, "en-book", english, 20000);
  add_chunks(big, "zh-book", chinese, 5000);

  port = start();
  disk.fill();
  // The first write that finds no room releases the reserve ...
  expect_disk_full(http_post_json(port, "/api/courses", {{"name", "新课"}}), 500);
  EXPECT_FALSE(fs::exists(data / "reserve.bin"));
  // ... and what it gave back stays for deleting: no upload takes it.
  const std::string megabyte(1 << 20, 'x');
  for (int i = 0; i < 10; ++i) expect_disk_full(upload(port, kept, "m" + std::to_string(i) + ".txt", megabyte), 400);
  expect_disk_full(http_post_json(port, "/api/courses/" + kept + "/config", {{"name", "改名"}}), 500);

  HttpReply del = http_request(port, "DELETE", "/api/courses/" + big);
  EXPECT_EQ(del.status, 200) << del.body;
  for (bool restarted : {false, true}) {
    if (restarted) port = start();
    EXPECT_EQ(rows_of("courses", "id", big), 0) << restarted;
    EXPECT_EQ(rows_of("chunks", "course_id", big), 0) << restarted;
    EXPECT_EQ(rows_of("resources", "course_id", big), 0) << restarted;
    HttpReply list = http_get(port, "/api/courses");
    ASSERT_EQ(list.json()["courses"].size(), 1u) << list.body;
    EXPECT_EQ(list.json()["courses"][0]["id"], kept);
  }
  // The rows freed room in the database file; writes may go on once the reserve is back.
  disk.empty();
  EXPECT_EQ(upload(port, kept, "after.txt", megabyte).status, 200);
  EXPECT_TRUE(reserve_is_whole());
}

}  // namespace
}  // namespace tessaro::testing
