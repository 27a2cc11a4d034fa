/*
 * Runs the book file functions against a real folder in a temporary data directory. The cases
 * follow a file's life: which names are accepted, what a kept, an unkept and a failed write leave
 * behind, when reading refuses, and which files the sweep takes. The fixture supplies the store
 * and the books path, and plant() puts files there with a chosen age, without going through
 * PendingBooks.
 */
#include "server/store/book_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/support/temp_db.h"

namespace tessaro::store {
namespace {

namespace fs = std::filesystem;

// Both ids are valid, and kId sorts before kOther, which the expected name lists rely on.
const std::string kId = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

std::string contents(const fs::path& p) {
  // Binary, so the bytes come back unchanged; a file that cannot be opened reads as empty.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // A missing file gives 0, which matches none of the modes expected below.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before they are compared. A missing
  // folder gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

class BookFiles : public ::testing::Test {
 protected:
  // Declared before `store` and `books`, which are initialised from it in this order.
  testing::TempDb temp_;
  const Store& store = temp_.store();
  const fs::path books = temp_.dir() / "books";

  // A file in the books folder, last changed `age` ago.
  void plant(const std::string& name, std::chrono::seconds age) {
    fs::create_directories(books);
    std::ofstream(books / name) << "x";
    // Set after the stream above has closed, since writing would renew the time.
    fs::last_write_time(books / name, fs::file_time_type::clock::now() - age);
  }
};

TEST_F(BookFiles, NamesComeFromTheResourceIdAndAKnownTypeOnly) {
  for (const char* t : {"pdf", "txt", "md", "markdown"}) EXPECT_EQ(book_ext(t), t);
  // The match is on the whole string: another case, a prefix such as "tx" or a path around a known
  // type all fail.
  for (const char* t : {"", "PDF", "docx", "pdf/", "../txt", "tx"}) EXPECT_FALSE(book_ext(t)) << t;

  EXPECT_EQ(book_path(store, kId, "pdf"), books / (kId + ".pdf"));
  const std::pair<std::string, std::string> refused[] = {
      {kId.substr(1), "pdf"},                          // 31 digits
      {kId + "0", "pdf"},                              // 33
      {"0123456789ABCDEF0123456789ABCDEF", "pdf"},     // upper case
      {"../../../../../../../../etc/passwd", "txt"},   // a path
      {"0123456789abcdef0123456789abcde/", "txt"},
      {kId, "exe"},
      {kId, "pdf/../../x"},
  };
  for (const auto& [id, ext] : refused) EXPECT_THROW(book_path(store, id, ext), std::invalid_argument) << id << ext;
}

TEST_F(BookFiles, AKeptWriteIsThereWholeAndPrivateAndAnUnkeptOneIsNot) {
  // A zero byte and one that is not UTF-8: code that took the bytes for a C string would lose the
  // tail.
  const std::string bytes = std::string("abc") + '\0' + "\xff tail";
  {
    PendingBooks pending(store);
    const BookFile f = pending.write(kId, "pdf", "abc");
    EXPECT_EQ(f.size, 3);
    EXPECT_EQ(f.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");  // SHA-256("abc")
    pending.write(kOther, "txt", bytes);
    // One call covers both files written through this object.
    pending.keep();
  }
  EXPECT_EQ(names_in(books), (std::vector<std::string>{kId + ".pdf", kOther + ".txt"}));  // no temporary file left
  EXPECT_EQ(contents(books / (kOther + ".txt")), bytes);
  EXPECT_EQ(mode_of(books), 0700u);
  EXPECT_EQ(mode_of(books / (kId + ".pdf")), 0600u);
  {
    PendingBooks pending(store);
    pending.write("11111111111111111111111111111111", "md", "refused later");
  }  // not kept: the rows never committed
  EXPECT_EQ(names_in(books).size(), 2u);
}

TEST_F(BookFiles, AFailedWriteLeavesNothingAndSaysWhy) {
  // mkdir answers EEXIST for this file, which make_books_dir accepts, so the failure comes from
  // opening the ".part" file beneath it.
  std::ofstream(books) << "a file where the folder should be";
  PendingBooks pending(store);
  try {
    pending.write(kId, "pdf", "abc");
    FAIL() << "the write went through";
  } catch (const DiskFull&) {
    FAIL() << "not a full disk";
  } catch (const std::runtime_error& e) {
    // rfind from position 0 tests for a prefix; the step and the system's text after it may vary.
    EXPECT_EQ(std::string(e.what()).rfind("无法保存教材原文件（", 0), 0u) << e.what();
  }
  EXPECT_EQ(contents(books), "a file where the folder should be");
}

TEST_F(BookFiles, ReadGivesTheBytesOnlyWhileTheyMatchTheRecord) {
  BookFile f;
  {
    PendingBooks pending(store);
    f = pending.write(kId, "txt", "original text");
    pending.keep();
  }
  // Opening checks as reading does, and what the descriptor gives is what was checked.
  auto read = [&](const std::string& ext, const BookFile& recorded) {
    std::optional<std::string> bytes = read_book(store, kId, ext, recorded);
    std::optional<OpenBook> book = open_book(store, kId, ext, recorded);
    EXPECT_EQ(book.has_value(), bytes.has_value()) << ext;
    if (book && bytes) {
      // One byte more than expected, so extra bytes behind the descriptor would show up as a
      // longer string.
      std::string through(bytes->size() + 1, '\0');
      through.resize(static_cast<std::size_t>(::pread(book->fd(), through.data(), through.size(), 0)));
      EXPECT_EQ(through, *bytes);
    }
    return bytes;
  };
  EXPECT_EQ(read("txt", f), "original text");
  EXPECT_FALSE(read("pdf", f));  // another name
  // The right checksum with a size one too large: the size comparison alone refuses it.
  EXPECT_FALSE(read("txt", BookFile{f.size + 1, f.sha256}));
  // Held open across the rename below; the descriptor stays with the old file while the name moves
  // to the new one.
  std::optional<OpenBook> opened = open_book(store, kId, "txt", f);
  std::ofstream(books / (kId + ".txt.new"), std::ios::binary) << "originaX text";  // same size, damaged
  // Replaced by a rename and not edited in place, which would also change the bytes that `opened`
  // reads.
  fs::rename(books / (kId + ".txt.new"), books / (kId + ".txt"));
  EXPECT_FALSE(read("txt", f));
  std::string before(13, '\0');
  ASSERT_TRUE(opened);
  EXPECT_EQ(::pread(opened->fd(), before.data(), before.size(), 0), 13);
  EXPECT_EQ(before, "original text");  // opened before the name went to other bytes
  remove_book(store, kId, "txt");
  EXPECT_FALSE(read("txt", f));
  remove_book(store, kId, "txt");  // gone already: nothing happens
}

TEST_F(BookFiles, SweepRemovesOnlyOldFilesOfOursThatNoRowNames) {
  // One hour is well past the default grace of ten minutes; the five seconds used below are within
  // it.
  const auto old = std::chrono::hours(1);
  plant(kId + ".pdf", old);                   // named by a row: stays
  plant(kOther + ".pdf", old);                // no row: goes
  plant(kOther + ".txt.part", old);           // an unfinished write: goes
  plant("22222222222222222222222222222222.md", std::chrono::seconds(5));  // being committed elsewhere: stays
  plant("notes.txt", old);                    // not a name of ours: stays
  plant(kOther + ".exe", old);                // not a type of ours: stays
  EXPECT_EQ(remove_books_except(store, {kId + ".pdf"}), 2);
  // In sorted order: '0', '2', 'f', then 'n'.
  EXPECT_EQ(names_in(books), (std::vector<std::string>{kId + ".pdf", "22222222222222222222222222222222.md",
                                                       kOther + ".exe", "notes.txt"}));
  fs::remove_all(books);
  EXPECT_EQ(remove_books_except(store, {}), 0);  // no folder yet
}

}  // namespace
}  // namespace tessaro::store
