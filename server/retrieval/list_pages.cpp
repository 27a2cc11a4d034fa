#include "server/retrieval/list_pages.h"

#include <cstddef>
#include <vector>

namespace tessaro::retrieval {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
// Longer labels are sentences, not entries.
constexpr std::size_t kMaxLabel = 100;
// A run of page numbers this long continues an entry even without a label.
constexpr std::size_t kRun = 4;

bool digit(char c) { return c >= '0' && c <= '9'; }
bool at(std::string_view t, std::size_t i, std::string_view s) { return t.substr(i, s.size()) == s; }

// Code points of t[begin, end).
std::size_t cps(std::string_view t, std::size_t begin, std::size_t end) {
  std::size_t n = 0;
  for (std::size_t i = begin; i < end; ++i) n += (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80;
  return n;
}

std::size_t next_cp(std::string_view t, std::size_t i) {
  ++i;
  while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// One unit of a dot leader at i: its bytes and the dots it stands for (0: none).
struct Unit {
  std::size_t bytes = 0;
  int dots = 0;
};
Unit leader_unit(std::string_view t, std::size_t i) {
  if (i >= t.size()) return {};
  if (t[i] == '.') return {1, 1};
  if (at(t, i, "·")) return {2, 1};
  if (at(t, i, "…") || at(t, i, "⋯")) return {3, 2};
  return {};
}

// A page number at i: up to 5 digits, or a range of two; kNone when there is none.
std::size_t page_end(std::string_view t, std::size_t i, int& first) {
  auto number = [&](std::size_t j, int* value) -> std::size_t {
    std::size_t k = j;
    int v = 0;
    while (k < t.size() && digit(t[k]) && k - j < 6) v = v * 10 + (t[k++] - '0');
    if (k == j || k - j > 5) return kNone;
    if (value) *value = v;
    return k;
  };
  std::size_t end = number(i, &first);
  if (end == kNone) return kNone;
  for (std::string_view dash : {"–", "—", "-"}) {
    if (at(t, end, dash)) {
      const std::size_t to = number(end + dash.size(), nullptr);
      if (to != kNone) return to;
    }
  }
  return end;
}

// Pages of the front matter: i, iv, xii.
std::size_t roman_end(std::string_view t, std::size_t i) {
  std::size_t k = i;
  while (k < t.size() && k - i < 8 && std::string_view("ivxlcdm").find(t[k]) != kNone) ++k;
  if (k == i || k - i > 7 || (k < t.size() && t[k] >= 'a' && t[k] <= 'z')) return kNone;
  return k;
}

// ", " or "，" (a space after it optional): the separator of a list of pages.
std::size_t separator_end(std::string_view t, std::size_t i) {
  if (at(t, i, ", ")) return i + 2;
  if (at(t, i, "，")) return at(t, i + 3, " ") ? i + 4 : i + 3;
  return kNone;
}

// What follows a page reference: the end, a space, or a separator that ends the text (a
// list the next chunk goes on with).
bool boundary(std::string_view t, std::size_t i) {
  if (i == t.size() || t[i] == ' ') return true;
  return (t[i] == ',' && i + 1 == t.size()) || (at(t, i, "，") && i + 3 == t.size());
}

// The start of an outline number at i: "5.7.1 ", "B.2 ", "第一章", "第 3 节", "附录",
// "Chapter", "Appendix".
bool outline_at(std::string_view t, std::size_t i) {
  if (i >= t.size()) return false;
  if (at(t, i, "附录") || at(t, i, "Chapter ") || at(t, i, "Appendix ")) return true;
  if (at(t, i, "第")) {
    std::size_t k = i + 3;
    if (at(t, k, " ")) ++k;
    const std::size_t numeral = k;
    while (k < t.size()) {
      if (digit(t[k])) {
        ++k;
        continue;
      }
      bool chinese = false;
      for (std::string_view d :
           {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "百", "零", "〇"})
        if (at(t, k, d)) {
          k += d.size();
          chinese = true;
          break;
        }
      if (!chinese) break;
    }
    if (k == numeral) return false;
    if (at(t, k, " ")) ++k;
    for (std::string_view unit : {"章", "节", "篇", "部", "讲", "课"})
      if (at(t, k, unit)) return true;
    return false;
  }
  // Dotted numbers of an outline: a first part of one capital letter or of digits, then
  // ".digits" parts; each part one or two digits without a leading zero, unlike the
  // decimals of a table ("42.157", "9.033").
  auto part_end = [&](std::size_t j) -> std::size_t {
    std::size_t e = j;
    while (e < t.size() && digit(t[e])) ++e;
    return e == j || e - j > 2 || t[j] == '0' ? kNone : e;
  };
  std::size_t k = t[i] >= 'A' && t[i] <= 'Z' ? i + 1 : part_end(i);
  if (k == kNone) return false;
  int parts = 0;
  while (k + 1 < t.size() && t[k] == '.') {
    k = part_end(k + 1);
    if (k == kNone) return false;
    ++parts;
  }
  return parts > 0 && k < t.size() && t[k] == ' ';
}

// A page reference found at some place of the text.
struct Locator {
  std::size_t begin = 0, end = 0;
  std::vector<int> pages;  // the first number of each reference, in order
  enum Kind { leader, comma, outline } kind = leader;
};

// Pages from i on, separated by separators, up to a boundary. `roman`: a single front-
// matter page may stand instead.
bool read_pages(std::string_view t, std::size_t i, bool roman, Locator& loc) {
  if (roman) {
    const std::size_t r = roman_end(t, i);
    if (r != kNone && boundary(t, r)) {
      loc.end = r;
      loc.pages.push_back(0);
      return true;
    }
  }
  for (;;) {
    int first = 0;
    const std::size_t end = page_end(t, i, first);
    if (end == kNone) return false;
    loc.pages.push_back(first);
    const std::size_t next = separator_end(t, end);
    int ignored = 0;
    if (next != kNone && page_end(t, next, ignored) != kNone) {
      i = next;
      continue;
    }
    if (!boundary(t, end)) return false;
    loc.end = end;
    return true;
  }
}

// The locator that begins at i, if any; `skip` gets where the scan may go on without one
// (past a leader that leads to no page, so that a long run of dots is read once).
std::optional<Locator> locator_at(std::string_view t, std::size_t i, std::size_t& skip) {
  skip = next_cp(t, i);
  // Only these lead bytes begin one: '.', ',', ' ', and those of "·", "…", "⋯", "，".
  const auto lead = static_cast<unsigned char>(t[i]);
  if (lead != '.' && lead != ',' && lead != ' ' && lead != 0xC2 && lead != 0xE2 && lead != 0xEF) return std::nullopt;
  Locator loc;
  loc.begin = i;
  if (leader_unit(t, i).dots > 0) {
    std::size_t k = i;
    int dots = 0;
    for (Unit u = leader_unit(t, k); u.dots > 0; u = leader_unit(t, k)) {
      dots += u.dots;
      k += u.bytes;
      if (at(t, k, " ") && leader_unit(t, k + 1).dots > 0) ++k;
    }
    skip = k;
    if (dots < 3) return std::nullopt;
    while (at(t, k, " ")) ++k;
    loc.kind = Locator::leader;
    if (read_pages(t, k, true, loc)) return loc;
    return std::nullopt;
  }
  if (const std::size_t k = separator_end(t, i); k != kNone) {
    // "name, 12" but not "true , 169", a line of code before its line number.
    loc.kind = Locator::comma;
    if (i > 0 && t[i - 1] != ' ' && read_pages(t, k, false, loc)) return loc;
    return std::nullopt;
  }
  if (t[i] == ' ' && i + 1 < t.size() && digit(t[i + 1])) {
    int first = 0;
    std::size_t k = i + 1;
    while (k < t.size() && digit(t[k]) && k - i <= 5) first = first * 10 + (t[k++] - '0');
    if (k - (i + 1) > 4 || !at(t, k, " ") || !outline_at(t, k + 1)) return std::nullopt;
    loc.kind = Locator::outline;
    loc.begin = i + 1;
    loc.end = k;
    loc.pages.push_back(first);
    return loc;
  }
  return std::nullopt;
}

// At least four steps in five go up or stay.
bool nondecreasing_mostly(const std::vector<int>& v) {
  if (v.size() < 2) return true;
  std::size_t up = 0;
  for (std::size_t i = 1; i < v.size(); ++i) up += v[i] >= v[i - 1];
  return up * 5 >= (v.size() - 1) * 4;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A label names something: it has a character other than digits, spaces and the
// punctuation of numbers.
bool names_something(std::string_view label) {
  for (char c : label)
    if (!digit(c) && std::string_view(" ,.-").find(c) == kNone) return true;
  return false;
}

// A locator and the label before it, which begins at label_begin.
struct Found {
  Locator loc;
  std::size_t label_begin = 0;
  bool entry = false;  // the label names something and is short enough for an entry
};

// Code listed with numbered lines ("format = x, 1362 id = y, 1363"): the numbers after
// the commas count up one line at a time, what comes before them is code, and the lines
// that end without a comma show their numbers bare ("} 1364"). An index counts up one
// page at a time too where each of its topics has a page ("iris, 753 islands, 754"),
// but its labels are names and its numbers all follow commas.
bool numbered_lines(std::string_view t, const std::vector<Found>& found) {
  std::size_t steps = 0, by_one = 0, lines = 0, code = 0;
  std::optional<int> last;
  for (const Found& f : found) {
    if (!f.entry || f.loc.kind != Locator::comma) continue;
    const int n = f.loc.pages.front();
    if (last) {
      ++steps;
      by_one += n == *last + 1;
    }
    last = n;
    ++lines;
    code += t.substr(f.label_begin, f.loc.begin - f.label_begin).find_first_of("=\";{}") != kNone;
  }
  if (steps == 0 || by_one * 2 < steps) return false;
  if (code * 2 >= lines) return true;
  if (steps < 3) return false;
  // Bare numbers between the locators.
  std::size_t bare = 0, from = 0;
  auto count = [&](std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      std::size_t e = i;
      while (e < s.size() && digit(s[e])) ++e;
      if (e > i && (i == 0 || s[i - 1] == ' ') && (e == s.size() || s[e] == ' ')) ++bare;
      i = e > i ? e : i + 1;
    }
  };
  for (const Found& f : found) {
    count(t.substr(from, f.loc.begin - from));
    from = f.loc.end;
  }
  count(t.substr(from));
  return bare >= 2;
}

}  // namespace

std::optional<ListPage> list_page_kind(std::string_view t) {
  std::vector<Found> found;
  std::size_t label_begin = 0;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t skip = 0;
    std::optional<Locator> loc = locator_at(t, i, skip);
    if (!loc) {
      i = skip;
      continue;
    }
    const std::string_view label = trimmed(t.substr(label_begin, loc->begin - label_begin));
    const std::size_t label_cps = cps(label, 0, label.size());
    bool entry = label_cps > 0 && label_cps <= kMaxLabel && names_something(label);
    if (loc->kind == Locator::outline) entry = entry && outline_at(label, 0);
    i = loc->end;
    found.push_back(Found{std::move(*loc), label_begin, entry});
    label_begin = i;
  }
  if (numbered_lines(t, found))
    for (Found& f : found) f.entry = f.entry && f.loc.kind != Locator::comma;

  std::size_t covered = 0;  // code points of entries and runs of pages
  std::size_t entries = 0, references = 0, by_comma = 0, by_leader = 0, several = 0, runs = 0;
  std::vector<int> firsts;  // the first page of each entry
  for (const Found& f : found) {
    if (f.entry) {
      covered += cps(t, f.label_begin, f.loc.end);
      ++entries;
      references += f.loc.pages.size();
      firsts.push_back(f.loc.pages.front());
      by_comma += f.loc.kind == Locator::comma;
      by_leader += f.loc.kind != Locator::comma;
      several += f.loc.pages.size() > 1;
    } else if (f.loc.pages.size() >= kRun && nondecreasing_mostly(f.loc.pages)) {
      covered += cps(t, f.loc.begin, f.loc.end);
      references += f.loc.pages.size();
      ++runs;
    }
  }
  const std::size_t total = cps(t, 0, t.size());
  if (covered * 2 < total || (entries < 2 && references < 8)) return std::nullopt;
  // Contents list one page per entry, in reading order, behind leaders or before the
  // next outline number.
  const bool index =
      by_comma > by_leader || several + runs > 0 || (firsts.size() >= 4 && !nondecreasing_mostly(firsts));
  return index ? ListPage::index : ListPage::contents;
}

std::string_view list_page_name(ListPage kind) { return kind == ListPage::index ? "index" : "contents"; }

}  // namespace tessaro::retrieval
