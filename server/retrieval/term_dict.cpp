/*
 * Gives every distinct word, single ideograph and ideograph pair one id, drawn from the counter
 * size_ that all three stores share, so ids run from 0 without gaps in order of first sight. Words
 * live in a hash map, single ideographs in an array indexed by code point, pairs in a hash table
 * of packed keys. The intern calls add what is missing, the find calls only look, and keys()
 * inverts the stores into a list indexed by id. Ideograph arguments must lie in the block, since
 * the offsets are not range-checked here.
 */
#include "server/retrieval/term_dict.h"

#include <bit>

#include "common/utf8.h"
#include "server/retrieval/tokenizer.h"

namespace tessaro::retrieval {
namespace {

constexpr std::uint32_t kSpan = kIdeographLast - kIdeographFirst + 1;

// Never 0, and distinct for every pair: at most 0x5200 * 0x5201 + 1.
std::uint32_t pack(char32_t first, char32_t second) {
  // lo is 0 for no second and 1 to kSpan otherwise, so U+4E00 with U+4E01 packs to 0 + 2 + 1 = 3.
  const std::uint32_t lo = second == 0 ? 0 : static_cast<std::uint32_t>(second - kIdeographFirst) + 1;
  return static_cast<std::uint32_t>(first - kIdeographFirst) * (kSpan + 1) + lo + 1;
}

// Fibonacci hashing: the high bits of the product are well mixed, the low ones are not.
std::size_t hash32(std::uint32_t key, int shift) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift);
}

}  // namespace

std::uint32_t TermDict::intern_word(std::string_view word) {
  if (auto it = words_.find(word); it != words_.end()) return it->second;
  const auto id = static_cast<std::uint32_t>(size_++);
  words_.emplace(std::string(word), id);
  return id;
}

std::uint32_t TermDict::find_word(std::string_view word) const {
  auto it = words_.find(word);
  return it == words_.end() ? kNone : it->second;
}

// Needs a non-empty table with at least one free slot, or the probe for an absent key would never
// end.
std::size_t TermDict::slot_of(std::uint32_t key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash32(key, shift_);
  while (slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) & mask;
  return i;
}

void TermDict::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  // 1024 slots give shift 54, leaving a 10-bit index. It must be set before the reinsertion below,
  // which hashes with it.
  shift_ = 64 - std::countr_zero(slots_.size());
  for (const Slot& s : old) {
    if (s.key != 0) slots_[slot_of(s.key)] = s;
  }
}

std::uint32_t TermDict::intern_ideograph(char32_t first, char32_t second) {
  if (second == 0) {
    if (unigrams_.empty()) unigrams_.assign(kSpan, kNone);
    std::uint32_t& id = unigrams_[first - kIdeographFirst];
    if (id == kNone) id = static_cast<std::uint32_t>(size_++);
    return id;
  }
  // Keeps the table at most half full: of 1024 slots, the 513th pair doubles it. Growing comes
  // before the reference is taken, as it replaces the slots.
  if ((bigrams_ + 1) * 2 > slots_.size()) grow();
  const std::uint32_t key = pack(first, second);
  Slot& s = slots_[slot_of(key)];
  if (s.key == 0) {
    s.key = key;
    s.id = static_cast<std::uint32_t>(size_++);
    ++bigrams_;
  }
  return s.id;
}

void TermDict::intern_ideographs(const std::vector<std::pair<char32_t, char32_t>>& tokens,
                                 std::vector<std::uint32_t>& ids) {
  constexpr std::size_t kAhead = 8;
  ids.resize(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // An empty table still has shift 64, which is undefined for a 64-bit value. If the table grows
    // meanwhile, the prefetch merely hints at the wrong slot.
    if (i + kAhead < tokens.size() && !slots_.empty()) {
      const auto& [a, b] = tokens[i + kAhead];
      if (b != 0) __builtin_prefetch(&slots_[hash32(pack(a, b), shift_)]);
    }
    ids[i] = intern_ideograph(tokens[i].first, tokens[i].second);
  }
}

std::uint32_t TermDict::find_ideograph(char32_t first, char32_t second) const {
  if (second == 0) return unigrams_.empty() ? kNone : unigrams_[first - kIdeographFirst];
  if (slots_.empty()) return kNone;
  const Slot& s = slots_[slot_of(pack(first, second))];
  return s.key == 0 ? kNone : s.id;
}

std::uint32_t TermDict::find_token(std::string_view token) const {
  if (token.substr(0, 2) != "c:") return find_word(token);
  const std::u32string cps = to_u32(token.substr(2));
  if (cps.empty() || cps.size() > 2) return kNone;
  // find_ideograph indexes by offset, so code points outside the block must stop here.
  for (char32_t cp : cps) {
    if (!is_ideograph(cp)) return kNone;
  }
  return find_ideograph(cps[0], cps.size() == 2 ? cps[1] : 0);
}

std::vector<TermDict::Key> TermDict::keys() const {
  std::vector<Key> out(size_);
  for (const auto& [w, id] : words_) out[id].word = w;
  for (std::size_t i = 0; i < unigrams_.size(); ++i) {
    if (unigrams_[i] != kNone) out[unigrams_[i]].first = kIdeographFirst + static_cast<char32_t>(i);
  }
  for (const Slot& s : slots_) {
    if (s.key == 0) continue;
    // Undoes pack: key 3 gives v = 2, hence U+4E00 and U+4E01. Unigrams never enter slots_, so the
    // remainder is at least 1.
    const std::uint32_t v = s.key - 1;
    out[s.id].first = kIdeographFirst + v / (kSpan + 1);
    out[s.id].second = kIdeographFirst + v % (kSpan + 1) - 1;
  }
  return out;
}

std::size_t TermDict::memory_bytes() const {
  // Per word node: the key string, the id, the chain pointer and the cached hash.
  std::size_t bytes = words_.bucket_count() * sizeof(void*);
  for (const auto& [w, id] : words_) {
    bytes += sizeof(std::string) + 2 * sizeof(void*) + sizeof(std::size_t);
    if (w.capacity() > 15) bytes += w.capacity() + 1;
  }
  return bytes + slots_.capacity() * sizeof(Slot) + unigrams_.capacity() * sizeof(std::uint32_t);
}

}  // namespace tessaro::retrieval
