#pragma once
// A PDF outline in list form and the walk that turns it into chapter titles per page.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::library {

// One entry of an outline list: an item, or (is_list) the nested list of the children
// of the item just before it.
struct OutlineEntry {
  bool is_list = false;
  std::optional<std::string> title;  // item: its title, absent when it has none
  int page = -1;                     // item: 0-based destination page, -1 when unresolved
  std::vector<OutlineEntry> list;    // nested list
};

// True when the (trimmed) title opens a chapter: it begins with a decimal digit (any
// script's, full-width included); or with 第, a number in Chinese or decimal digits and
// 章, 节, 部分 or 篇 ("第一章 绪论", "第12章"); or with Chapter, Part or Appendix (any case)
// or 附录, then a number (digits, a Roman numeral, an English number word up to twelve,
// after 附录 also a Chinese numeral) or a single letter ("PART II", "Appendix A", "附录B").
// Blanks may stand between the parts; a Latin word needs one before a letter or word.
bool is_chapter_title(std::string_view title);

// Maps 0-based page indexes to chapter titles. Only items that point at a page label it:
// with the latest chapter title (is_chapter_title) at their level (titles set inside a
// nested list do not carry back out of it), or "" before the first one. Later items win
// for the same page.
std::map<int, std::string> outline_chapters(const std::vector<OutlineEntry>& outline);

// The chapter of each of `pages` pages by 0-based index: a page in `labelled` has its
// entry; any other takes that of the nearest earlier page in `labelled` (one labelled
// "" passes that on too), or "" before the first. Entries outside the pages are left out.
std::vector<std::string> chapters_by_page(const std::map<int, std::string>& labelled, int pages);

}  // namespace tessaro::library
