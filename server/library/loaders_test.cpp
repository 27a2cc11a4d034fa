/*
 * Checks the loader table, the text and Markdown loaders, and the PDF loader on documents built in
 * memory from a PdfLayout. The chapter tests compare one title per page, which pins down both the
 * outline entries that open a chapter and how far each chapter runs. The last tests feed
 * encrypted, cut and altered files, where a refusal has to arrive as std::runtime_error; where the
 * wording matters, the message is compared whole or by its opening words.
 */
#include "server/library/loaders.h"

#include <gtest/gtest.h>

#include "tests/library/pdf_builder.h"

namespace tessaro::library {
namespace {

using testing::build_pdf;
using testing::PdfOutlineItem;
using testing::PdfLayout;

std::vector<std::string> chapters_of(const std::vector<Piece>& pieces) {
  std::vector<std::string> out;
  for (const Piece& p : pieces) out.push_back(p.chapter);
  return out;
}

TEST(Loaders, RegistryIsKeyedByLowerCaseExtension) {
  Loaders loaders = default_loaders();
  std::vector<std::string> keys;
  // The map iterates in key order, so the expected list is sorted, not in the order of
  // registration.
  for (const auto& [k, fn] : loaders.by_ext) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"markdown", "md", "pdf", "txt"}));

  register_loader(loaders, "CSV", [](std::string_view, const LoadOptions&) { return std::vector<Piece>{{"first", std::nullopt, ""}}; });
  // "CSV" and "csv" fold to one key, so this entry has to replace the first instead of standing
  // beside it.
  register_loader(loaders, "csv", [](std::string_view, const LoadOptions&) { return std::vector<Piece>{{"second", std::nullopt, ""}}; });
  ASSERT_EQ(loaders.by_ext.count("csv"), 1u);
  EXPECT_EQ(loaders.by_ext["csv"]("", {})[0].text, "second");
}

TEST(Loaders, TextIsUtf8ElseGbkAndKeepsItsByteOrderMark) {
  // D6 D0 is not valid UTF-8, since D0 cannot continue a sequence, so those cases fall through to
  // GBK. A lone 81 at the end is a lead byte without its second byte and becomes U+FFFD.
  struct Case {
    const char* name;
    std::string raw, text;
  } cases[] = {
      {"utf-8", "第一章\n  markup **stays**", "第一章\n  markup **stays**"},
      {"gbk", "\xD6\xD0\xCE\xC4 ok", "中文 ok"},
      {"gbk with an undecodable byte", "\xD6\xD0\x81", "中\uFFFD"},
      {"byte-order mark", "\xEF\xBB\xBFhello", "\uFEFFhello"},
  };
  for (const Case& c : cases) {
    for (auto* loader : {&_load_txt, &_load_md}) {
      // A function pointer carries no default arguments, so the options are passed explicitly.
      auto pieces = (*loader)(c.raw, LoadOptions{});
      ASSERT_EQ(pieces.size(), 1u) << c.name;
      EXPECT_EQ(pieces[0].text, c.text) << c.name;
      EXPECT_FALSE(pieces[0].page.has_value()) << c.name;
    }
  }
}

TEST(PdfLoader, GivesOnePiecePerPageWithWhiteSpaceCollapsed) {
  PdfLayout layout;
  layout.pages = {"Hello     World\nsecond   line", "", "  Third page  "};
  auto pieces = _load_pdf(build_pdf(layout));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].text, "Hello World second line");
  EXPECT_EQ(pieces[1].text, "");
  EXPECT_EQ(pieces[2].text, "Third page");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pieces[static_cast<std::size_t>(i)].page, i + 1);
  EXPECT_EQ(chapters_of(pieces), (std::vector<std::string>{"", "", ""}));
}

TEST(PdfLoader, ChaptersComeFromTheOutline) {
  PdfLayout three;
  three.pages.assign(10, "text");
  // Page indexes here are 0-based. "List of figures" at index 4 opens no chapter, so indexes 0 to
  // 8 stay in "1 Introduction" and only index 9 changes.
  three.outline = {{"1 Introduction", 0, {}}, {"List of figures", 4, {}}, {"2 Methods", 9, {}}};
  std::vector<std::string> expected(9, "1 Introduction");
  expected.push_back("2 Methods");
  EXPECT_EQ(chapters_of(_load_pdf(build_pdf(three))), expected);
  // The same chapters without reading the pages.
  EXPECT_EQ(pdf_page_chapters(build_pdf(three)), expected);

  PdfLayout nested;
  nested.pages.assign(6, "text");
  // The entries are out of page order on purpose: index 1 belongs to the full-width numbered title
  // listed after "Exercises". "Summary" at 3 leaves "1.1 Basics" running to index 4, while
  // "Exercises" at 5 returns the page to "1 Introduction".
  nested.outline = {{"1 Introduction", 0, {{"1.1 Basics", 2, {}}, {"Summary", 3, {}}}},
                    {"Exercises", 5, {}},
                    {"\uFF12 第二章", 1, {}},
                    {"External", -1, {}}};
  EXPECT_EQ(chapters_of(_load_pdf(build_pdf(nested))),
            (std::vector<std::string>{"1 Introduction", "\uFF12 第二章", "1.1 Basics", "1.1 Basics", "1.1 Basics",
                                      "1 Introduction"}));
}

TEST(PdfLoader, BrokenOutlineLeavesEveryPageWithoutChapter) {
  PdfLayout base;
  base.pages = {"one", "two", "three"};
  base.outline = {{"1 A", 0, {{"1.1 B", 1, {}}}}, {"2 C", 2, {}}};

  PdfLayout sibling = base, child = base, deep = base, fine = base, nowhere = base;
  sibling.fault = testing::OutlineFault::sibling_cycle;
  child.fault = testing::OutlineFault::child_cycle;
  // Nesting has a limit: 20000 levels cost the document its chapters, while the 40 levels of
  // `fine` are still read.
  deep.outline_depth = 20000;
  fine.outline_depth = 40;
  // MuPDF fails on an item that names a page beyond the last; reading the outline whole
  // used to leak the items read before it (seen under LeakSanitizer).
  nowhere.outline.push_back({"Figures", 11, {}});
  for (const PdfLayout* layout : {&sibling, &child, &deep, &nowhere}) {
    auto pieces = _load_pdf(build_pdf(*layout));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(chapters_of(pieces), (std::vector<std::string>{"", "", ""}));
    // A bad outline costs only the chapters; the page text must still come through.
    EXPECT_EQ(pieces[2].text, "three");
  }
  EXPECT_EQ(chapters_of(_load_pdf(build_pdf(fine))), (std::vector<std::string>{"1 Deep", "1 Deep", "1 Deep"}));
}

TEST(PdfLoader, EncryptedWithUserPasswordIsRefusedWithoutPasswordIsRead) {
  PdfLayout layout;
  layout.pages = {"secret text"};
  const std::string plain = build_pdf(layout);
  try {
    _load_pdf(testing::encrypt_pdf(plain, "pw"));
    FAIL() << "an encrypted PDF was read";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "PDF 文件已加密，无法读取");
  }
  // An empty user password needs no input from the reader, so this file opens although it is
  // encrypted.
  auto pieces = _load_pdf(testing::encrypt_pdf(plain, ""));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].text, "secret text");
}

TEST(PdfLoader, DamagedFilesFailCleanlyOrYieldWhatIsLeft) {
  for (const std::string& junk : {std::string(), std::string("not a pdf at all"), std::string("%PDF-1.4\n%%EOF\n")}) {
    try {
      _load_pdf(junk);
      ADD_FAILURE() << "accepted: " << junk;
    } catch (const std::runtime_error& e) {
      // rfind with position 0 matches only at the start, so whatever detail follows the prefix is
      // left open.
      EXPECT_EQ(std::string(e.what()).rfind("无法打开 PDF 文件：", 0), 0u) << e.what();
    }
  }
  // A file cut anywhere before its end marker is refused, never read in part.
  PdfLayout layout;
  layout.pages = {"alpha beta", "gamma\ndelta", "epsilon"};
  layout.outline = {{"1 A", 0, {{"1.1 B", 1, {}}}}, {"2 C", 2, {}}};
  const std::string pdf = build_pdf(layout);
  // Cut 0 is the empty file, and the longest prefix still lacks the last seven bytes.
  for (std::size_t cut = 0; cut + 6 < pdf.size(); cut += 7)
    EXPECT_THROW(_load_pdf(pdf.substr(0, cut)), std::runtime_error) << "cut at " << cut;
  try {
    _load_pdf(pdf.substr(0, pdf.size() / 2));
    ADD_FAILURE() << "half a file was read";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "PDF 文件不完整（可能已被截断），无法读取");
  }
  // A page tree that claims far more pages than the file holds.
  std::string inflated = pdf;
  // 8 is the length of "/Count 3". The replacement is 15 bytes long, so everything after it also
  // moves by seven.
  inflated.replace(inflated.find("/Count 3"), 8, "/Count 99999999");
  try {
    _load_pdf(inflated);
    ADD_FAILURE() << "a page count of 99999999 was believed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("无法打开 PDF 文件：", 0), 0u) << e.what();
  }
  // A broken cross-reference table in a complete file is repaired.
  std::string moved = pdf;
  // 10 skips "startxref\n", so the first digit of the table's offset is overwritten while the file
  // keeps its length and its end.
  moved.replace(moved.rfind("startxref\n") + 10, 1, "9");
  EXPECT_EQ(_load_pdf(moved).size(), 3u);
  // Bytes flipped inside the body: an error or some pages, never a crash or a hang.
  for (std::size_t at = 20; at < pdf.size(); at += 13) {
    std::string bad = pdf;
    // XOR with a non-zero value always changes the byte, and each round starts from a fresh copy,
    // so one byte is wrong at a time. Another exception type would fail the test.
    bad[at] = static_cast<char>(bad[at] ^ 0x5A);
    try {
      _load_pdf(bad);
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace
}  // namespace tessaro::library
