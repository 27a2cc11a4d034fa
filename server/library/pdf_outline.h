#pragma once
// A PDF outline in list form and the walk that turns it into chapter titles per page.
#include <map>
#include <optional>
#include <string>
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

// Maps 0-based page indexes to chapter titles. Only items that point at a page label it:
// with the latest digit-led title at their level (titles set inside a nested list do not
// carry back out of it), or "" before the first one. Later items win for the same page.
std::map<int, std::string> outline_chapters(const std::vector<OutlineEntry>& outline);

}  // namespace tessaro::library
