#pragma once
// Term ids for tokens: one dense id space shared by word and ideograph tokens.
// Ideograph tokens are kept as packed code points rather than "c:..." strings, which
// keeps the dictionary of a Chinese course small and its lookups cheap.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessaro::retrieval {

class TermDict {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // Id of the token, a new one (== size() before the call) when it is not known yet.
  std::uint32_t intern_word(std::string_view word);
  // `second` is 0 for a unigram.
  std::uint32_t intern_ideograph(char32_t first, char32_t second);

  // The ids of many ideograph tokens (second 0 for a unigram) into `ids`, in order. The
  // table lookups of a batch overlap, which is what makes it faster than one by one.
  void intern_ideographs(const std::vector<std::pair<char32_t, char32_t>>& tokens, std::vector<std::uint32_t>& ids);

  std::uint32_t find_word(std::string_view word) const;
  std::uint32_t find_ideograph(char32_t first, char32_t second) const;
  // Either kind of token in its text form ("bm25", "c:学", "c:学习"); kNone when unknown.
  std::uint32_t find_token(std::string_view token) const;

  // A token as the dictionary knows it: a word, or ideographs (first != 0).
  struct Key {
    std::string_view word;
    char32_t first = 0;
    char32_t second = 0;
  };
  // Every token, indexed by id; the views point into this dictionary.
  std::vector<Key> keys() const;
  std::uint32_t intern(const Key& key) {
    return key.first != 0 ? intern_ideograph(key.first, key.second) : intern_word(key.word);
  }

  std::size_t size() const { return size_; }
  // Heap bytes held, approximately.
  std::size_t memory_bytes() const;

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Bigrams: open addressing with linear probing; key 0 marks an empty slot.
  struct Slot {
    std::uint32_t key = 0;
    std::uint32_t id = 0;
  };
  std::size_t slot_of(std::uint32_t key) const;
  void grow();

  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> words_;
  std::vector<Slot> slots_;  // a power of two in size
  int shift_ = 64;
  std::size_t bigrams_ = 0;
  // Unigrams: one id per ideograph of the block, kNone where unused.
  std::vector<std::uint32_t> unigrams_;
  std::size_t size_ = 0;
};

}  // namespace tessaro::retrieval
