// Bundles that carry large books: taken in through a scratch file and sent out from
// one, so that neither direction holds the books in the server's memory.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "tests/library/library_support.h"
#include "tests/support/server_process.h"

namespace tessaro::testing {
namespace {

namespace fs = std::filesystem;

// A figure of /proc/PID/status in KiB ("VmHWM:", the peak resident memory).
long status_kib(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return -1;
}

// Memory figures under AddressSanitizer say what it keeps, not what the server holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryCounts = false;
#else
constexpr bool kMemoryCounts = true;
#endif

constexpr long kMiB = 1024;  // in KiB

// A course of two books over 64 MiB in all arrives as a bundle larger than any body the
// server holds whole, goes out again with its books, and comes back once more: the
// books byte for byte each time, and the server's peak memory far under their size.
TEST(LargeBundles, BooksLargerThanAnyBodyHeldWholeGoAndComeBack) {
  const std::string first = random_bytes(40u << 20, 1), second = random_bytes(30u << 20, 2);
  const Json meta = {{"course", {{"name", "大书"}}},
                     {"resources", Json::array({Json{{"id", "a"}, {"filename", "a.txt"}, {"rtype", "txt"}},
                                                Json{{"id", "b"}, {"filename", "b.md"}, {"rtype", "md"}}})}};
  const std::string bundle = make_zip({{"meta.json", write_json(meta)},
                                       {"chunks.jsonl", R"({"resource_id": "a", "text": "one"})"},
                                       {"books/a.txt", first},
                                       {"books/b.md", second}},
                                      true);
  ASSERT_GT(bundle.size(), 70u << 20);
  const fs::path data = make_temp_dir("tessaro-large-bundle");
  ServerOptions options;
  options.data_dir = data;
  std::optional<ServerProcess> server(options);

  const long idle = status_kib(server->pid(), "VmRSS:");
  HttpReply imported = import_bundle(server->port(), bundle);
  ASSERT_EQ(imported.status, 200) << imported.body;
  const std::string cid = imported.json()["id"];
  const Json books = book_list(server->port(), cid);
  ASSERT_EQ(books.size(), 2u);
  EXPECT_EQ(file_bytes(data / "books" / (books[0]["id"].get<std::string>() + ".txt")), first);
  EXPECT_EQ(file_bytes(data / "books" / (books[1]["id"].get<std::string>() + ".md")), second);
  // Neither the Base64 of the bundle (93 MiB) nor the bundle was held: one book at a time.
  if (kMemoryCounts) {
    EXPECT_LT(status_kib(server->pid(), "VmHWM:") - idle, 60 * kMiB);
  }
  EXPECT_EQ(book_files(data).size(), 2u);  // nothing beside the two originals

  // A fresh server on the same data, so that its peak is the export's alone: a few
  // pieces of the archive, not the books.
  server.reset();
  server.emplace(options);
  const long export_idle = status_kib(server->pid(), "VmRSS:");
  const Exported out = export_course(server->port(), cid, "?with_books=1");
  if (kMemoryCounts) {
    EXPECT_LT(status_kib(server->pid(), "VmHWM:") - export_idle, 20 * kMiB);
  }
  ASSERT_EQ(out.entries.size(), 4u);
  EXPECT_EQ(out.reply.header("Content-Length"), std::to_string(out.reply.body.size()));
  EXPECT_EQ(out.entries[2].data, first);
  EXPECT_EQ(out.entries[3].data, second);

  ServerProcess other;
  HttpReply again = import_bundle(other.port(), out.reply.body);
  ASSERT_EQ(again.status, 200) << again.body;
  const Json copied = book_list(other.port(), again.json()["id"]);
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(file_bytes(other.data_dir() / "books" / (copied[0]["id"].get<std::string>() + ".txt")), first);
  EXPECT_EQ(file_bytes(other.data_dir() / "books" / (copied[1]["id"].get<std::string>() + ".md")), second);

  server.reset();
  fs::remove_all(data);
}

}  // namespace
}  // namespace tessaro::testing
