#include "server/retrieval/term_dict.h"

#include "common/utf8.h"
#include "server/retrieval/tokenizer.h"

namespace tessaro::retrieval {
namespace {

constexpr std::uint32_t kSpan = kIdeographLast - kIdeographFirst + 1;

// Never 0, and distinct for every (first, second) pair: at most 0x5200 * 0x5201 + 1.
std::uint32_t pack(char32_t first, char32_t second) {
  const std::uint32_t lo = second == 0 ? 0 : static_cast<std::uint32_t>(second - kIdeographFirst) + 1;
  return static_cast<std::uint32_t>(first - kIdeographFirst) * (kSpan + 1) + lo + 1;
}

std::size_t hash32(std::uint32_t key) { return static_cast<std::size_t>(key * 0x9E3779B1u); }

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

std::size_t TermDict::slot_of(std::uint32_t key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash32(key) & mask;
  while (slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) & mask;
  return i;
}

void TermDict::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  for (const Slot& s : old) {
    if (s.key != 0) slots_[slot_of(s.key)] = s;
  }
}

std::uint32_t TermDict::intern_ideograph(char32_t first, char32_t second) {
  if ((ideographs_ + 1) * 2 > slots_.size()) grow();
  const std::uint32_t key = pack(first, second);
  Slot& s = slots_[slot_of(key)];
  if (s.key == 0) {
    s.key = key;
    s.id = static_cast<std::uint32_t>(size_++);
    ++ideographs_;
  }
  return s.id;
}

std::uint32_t TermDict::find_ideograph(char32_t first, char32_t second) const {
  if (slots_.empty()) return kNone;
  const Slot& s = slots_[slot_of(pack(first, second))];
  return s.key == 0 ? kNone : s.id;
}

std::uint32_t TermDict::find_token(std::string_view token) const {
  if (token.substr(0, 2) != "c:") return find_word(token);
  const std::u32string cps = to_u32(token.substr(2));
  if (cps.empty() || cps.size() > 2) return kNone;
  for (char32_t cp : cps) {
    if (!is_ideograph(cp)) return kNone;
  }
  return find_ideograph(cps[0], cps.size() == 2 ? cps[1] : 0);
}

std::size_t TermDict::memory_bytes() const {
  // Per word node: the key string, the id, the chain pointer and the cached hash.
  std::size_t bytes = words_.bucket_count() * sizeof(void*);
  for (const auto& [w, id] : words_) {
    bytes += sizeof(std::string) + 2 * sizeof(void*) + sizeof(std::size_t);
    if (w.capacity() > 15) bytes += w.capacity() + 1;
  }
  return bytes + slots_.capacity() * sizeof(Slot);
}

}  // namespace tessaro::retrieval
