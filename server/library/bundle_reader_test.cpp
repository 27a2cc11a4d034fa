/*
 * Packs small archives in memory or in temporary files, opens them with BundleReader and compares
 * what comes back, or the learner's message, with the exact text expected. Most refusals come from
 * the constructor, which already reads both fixed entries, so read_error only has to construct a
 * reader. An original is different: its limit shows only when book() is called. The expected
 * messages are literal strings, so rewording one in the reader means changing it here too.
 */
#include "server/library/bundle_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "server/library/zip_archive.h"

namespace tessaro::library {
namespace {

// Both texts are packed as given, so a case can carry broken JSON or invalid UTF-8.
std::string bundle(const std::string& meta, const std::string& chunks) {
  return zip_build({{kMetaEntry, meta}, {kChunksEntry, chunks}}, 0);
}

// A "meta.json" of exactly `bytes` bytes: an empty object padded with spaces.
std::string meta_of(std::size_t bytes) { return "{}" + std::string(bytes - 2, ' '); }

// What reading the bundle refuses it with, or "" when it is read.
std::string read_error(const std::string& archive, const BundleLimits& limits) {
  try {
    // Constructing is enough, since the constructor reads "meta.json" and each line of
    // "chunks.jsonl". An exception other than BundleError is not caught and fails the test.
    BundleReader reader(archive, limits);
    return "";
  } catch (const BundleError& e) {
    return e.what();
  }
}

std::vector<std::string> lines_of(BundleReader& reader) {
  std::vector<std::string> lines;
  // The view may point into a buffer the reader reuses, so each line is copied before the callback
  // returns.
  reader.for_each_line([&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

TEST(BundleReader, EachLimitHoldsAtItsSizeAndRefusesOneByteMore) {
  // Limits not named here keep their defaults.
  const BundleLimits small{.meta_bytes = 100, .line_bytes = 10, .chunks_bytes = 50};
  const std::string ten = "0123456789";
  // Nine digits and a line feed, five times. Line feeds count towards chunks_bytes but not towards
  // line_bytes, so each line measures 9 against a limit of 10. With "x" added the total is 51, and
  // the total is checked before the piece is split into lines.
  const std::string five_lines = "012345678\n012345678\n012345678\n012345678\n012345678\n";  // 50 bytes
  struct Case {
    const char* name;
    BundleLimits limits;
    std::string archive;
    std::string error;  // "" when the bundle is read
  } cases[] = {
      {"meta.json at its limit", small, bundle(meta_of(100), ""), ""},
      {"meta.json one byte over", small, bundle(meta_of(101), ""), "meta.json 超过 100 字节"},
      {"meta.json one byte over a MiB", {.meta_bytes = 1 << 20}, bundle(meta_of((1 << 20) + 1), ""),
       "meta.json 超过 1 MiB"},
      {"a line at its limit", small, bundle("{}", ten + "\n" + ten), ""},
      {"a line one byte over", small, bundle("{}", ten + "1\nok"), "chunks.jsonl 中有一行超过 10 字节"},
      {"the last line one byte over", small, bundle("{}", "ok\n" + ten + "1"), "chunks.jsonl 中有一行超过 10 字节"},
      {"a carriage return is part of its line", small, bundle("{}", ten + "\r\n"),
       "chunks.jsonl 中有一行超过 10 字节"},
      {"chunks.jsonl at its limit", small, bundle("{}", five_lines), ""},
      {"chunks.jsonl one byte over", small, bundle("{}", five_lines + "x"), "chunks.jsonl 超过 50 字节"},
      {"a line that is not UTF-8", small, bundle("{}", "ok\n\xff"), "chunks.jsonl 不是 UTF-8 文本"},
      {"meta.json not UTF-8", small, bundle("{\"a\": \"\xff\"}", ""), "meta.json 不是 UTF-8 文本"},
      {"meta.json nested too deep", {}, bundle(std::string(513, '[') + std::string(513, ']'), ""),
       "meta.json 不是 JSON：JSON 嵌套超过 512 层"},
      {"no chunks.jsonl", small, zip_build({{kMetaEntry, "{}"}}, 0), "缺少 chunks.jsonl"},
      {"resources at their limit", {.resources = 2}, bundle(R"({"resources": [{}, {}]})", ""), ""},
      {"one resource over", {.resources = 2}, bundle(R"({"resources": [{}, {}, {}]})", ""),
       "meta.json 列出的资源超过 2 个"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.archive, c.limits), c.error) << c.name;
}

TEST(BundleReader, LinesComeWholeAcrossTheArchivesPieces) {
  // The archive is inflated 64 KiB at a time, so these lines span pieces.
  const std::string a(65000, 'a'), b(70000, 'b');
  // With pieces of 65536 bytes, the first holds `a`, its line feed and 535 bytes of `b`, the
  // second 65536 more, the third the last 3929. The limit of 70001 is `b` plus its carriage
  // return, so joining the parts must not count a byte twice.
  BundleReader reader(bundle("{\"course\": {}}", a + "\n" + b + "\r\n\n"), {.line_bytes = 70001});
  EXPECT_EQ(reader.meta(), (Json{{"course", Json::object()}}));
  // Two empty lines end the list: the one between the last two line feeds, and what follows the
  // final line feed, which is reported even when empty.
  EXPECT_EQ(lines_of(reader), (std::vector<std::string>{a, b + "\r", "", ""}));
  EXPECT_EQ(lines_of(reader), (std::vector<std::string>{a, b + "\r", "", ""}));  // each call reads afresh
}

TEST(BundleReader, OriginalsAreFoundByTheirExactNameAndHeldToTheirLimit) {
  EXPECT_EQ(book_entry("r1", "pdf"), "books/r1.pdf");
  const std::string ten = "0123456789";
  BundleReader reader(zip_build({{kMetaEntry, "{}"}, {kChunksEntry, ""}, {"books/r1.pdf", ten},
                                 {"books/r2.txt", ten + "!"}},
                                0),
                      {.book_bytes = 10});  // opened although one original is over the limit
  EXPECT_EQ(reader.book("books/r1.pdf"), ten);
  // Names differing in case, lacking the directory or ending in a slash are absent, which gives
  // nothing and not an error.
  for (const char* absent : {"books/R1.pdf", "books/r1.PDF", "r1.pdf", "books/r1.pdf/", "books/r3.pdf"})
    EXPECT_FALSE(reader.book(absent)) << absent;
  try {
    reader.book("books/r2.txt");
    ADD_FAILURE() << "read over its limit";
  } catch (const BundleError& e) {
    EXPECT_STREQ(e.what(), "books/r2.txt 超过 10 字节");
  }
}

TEST(BundleReader, SizesTheArchiveClaimsAreNotTrusted) {
  // An entry whose headers declare 10 bytes but which inflates to 300.
  std::string archive = bundle(meta_of(300), "");
  // Copied below as raw bytes; ZIP stores sizes low byte first, so this needs a little-endian
  // host.
  std::uint32_t declared = 10;
  // The uncompressed size sits 22 bytes into a local header and 24 into a central directory
  // record. Both copies are changed in both entries, so the two places agree on the false size.
  for (std::size_t at = archive.find("PK\x03\x04"); at != std::string::npos; at = archive.find("PK\x03\x04", at + 1))
    archive.replace(at + 22, 4, reinterpret_cast<const char*>(&declared), 4);
  for (std::size_t at = archive.find("PK\x01\x02"); at != std::string::npos; at = archive.find("PK\x01\x02", at + 1))
    archive.replace(at + 24, 4, reinterpret_cast<const char*>(&declared), 4);
  // The claim of 10 would pass, but the bytes are counted as they inflate: 300 is over 299, and
  // fits the limit of 300 below.
  EXPECT_EQ(read_error(archive, {.meta_bytes = 299}), "meta.json 超过 299 字节");
  EXPECT_EQ(read_error(archive, {.meta_bytes = 300}), "");
}

// The whole content of an open file.
std::string content(int fd) {
  // lseek leaves the offset at the end, which does not matter to pread as it takes its own
  // position.
  std::string out(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(::pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

// Archives too large to hold are written into files and read from them: the same bytes
// as in memory, an entry taken from a file included, and read back alike.
TEST(BundleReader, AnArchiveInAFileIsTheOneInMemory) {
  std::FILE* book = std::tmpfile();
  std::FILE* archive = std::tmpfile();
  ASSERT_TRUE(book && archive);
  const std::string original(200000, 'o');
  ASSERT_EQ(std::fwrite(original.data(), 1, original.size(), book), original.size());
  // The archive writer reads through the descriptor, past stdio's buffer, so the bytes must be in
  // the file first.
  ASSERT_EQ(std::fflush(book), 0);
  const std::vector<ZipEntry> in_memory = {
      {kMetaEntry, R"({"resources": [{"id": "r1"}]})"}, {kChunksEntry, "a\nb"}, {"books/r1.txt", original}};
  std::vector<ZipEntry> from_file = in_memory;
  // The data stays empty; the descriptor and the size stand in for it.
  from_file[2] = {"books/r1.txt", "", ::fileno(book), original.size()};
  zip_build_into(::fileno(archive), from_file, 1700000000);
  EXPECT_EQ(content(::fileno(archive)), zip_build(in_memory, 1700000000));

  BundleReader reader(::fileno(archive), {});
  std::fclose(archive);  // the reader has a descriptor of its own
  EXPECT_EQ(reader.meta()["resources"][0]["id"], "r1");
  EXPECT_EQ(lines_of(reader), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(reader.has_book("books/r1.txt"));
  EXPECT_EQ(reader.book("books/r1.txt"), original);
  std::fclose(book);
}

}  // namespace
}  // namespace tessaro::library
