// parse_json: nlohmann's parser with a handler of its events that builds the value,
// checks the depth and puts back the strings set aside. nlohmann's own DOM parser with a
// callback walks the enclosing array or object at the end of every object, and its
// ordered objects find a key by walking their keys: both cost the square of the size.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_writer.h"

namespace tessaro {
namespace {

// The parser reads a character at a time, at about 50 MB/s: the Base64 of an uploaded book
// took longer to parse than to decode. Strings this long are set aside first.
constexpr std::size_t kLongString = 64 * 1024;

// Up to this many keys an object finds a repeated key by comparing each; a larger one
// keeps a hash of its keys.
constexpr std::size_t kScannedKeys = 8;

// How many emptied member vectors of closed objects wait for the next ones.
constexpr std::size_t kSpareMembers = 64;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A string value of the text that parses to itself: its content [from, to), and how many
// string values come before it.
struct LongValue {
  std::size_t from, to, ordinal;
};

// The string values (not keys) of `text` of at least `least` characters of printable
// ASCII but the backslash, in the order of the text. Strings are told from the rest as
// the parser tells them; where the text is not JSON, the parser says so.
std::vector<LongValue> long_plain_values(std::string_view text, std::size_t least) {
  std::vector<LongValue> found;
  std::size_t values = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    bool plain = true;
    std::size_t end = i + 1;
    for (; end < text.size() && text[end] != '"'; ++end) {
      const auto c = static_cast<unsigned char>(text[end]);
      if (c == '\\') {
        plain = false;
        ++end;
      } else if (c < 0x20 || c >= 0x7f) {
        plain = false;
      }
    }
    if (end >= text.size()) break;
    std::size_t next = end + 1;
    while (next < text.size() && json_space(text[next])) ++next;
    if (next >= text.size() || text[next] != ':') {
      if (plain && end - (i + 1) >= least) found.push_back({i + 1, end, values});
      ++values;
    }
    i = end;
  }
  return found;
}

// The strings set aside: the whole text they are in, and where.
struct SetAside {
  std::string_view text;
  const std::vector<LongValue>* values = nullptr;
};

// An open object's members until its end. Not the object itself: its pairs have a const
// key, so growing it would copy every value it holds, nested ones whole.
using Members = std::vector<std::pair<std::string, Json>>;

// Where each key of a large object is among its members: open addressing over their places,
// so that finding a repeated key costs the same however many keys the object has.
class KeyPlaces {
 public:
  // Knows the keys of `members`, with room for as many again.
  void start(const Members& members, std::size_t& visits) {
    std::size_t size = 32;
    while (size < 4 * members.size()) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::size_t at = first_slot(members[i].first);
      while (slots_[at]) at = next_slot(at);
      slots_[at] = i + 1;
    }
    visits += members.size();
  }

  // The place of `key` among `members`: members.size() when it is new, which it then holds.
  std::size_t place(const Members& members, const std::string& key, std::size_t& visits) {
    if (2 * (members.size() + 1) > slots_.size()) start(members, visits);
    std::size_t at = first_slot(key);
    for (; slots_[at]; at = next_slot(at)) {
      ++visits;
      if (members[slots_[at] - 1].first == key) return slots_[at] - 1;
    }
    slots_[at] = members.size() + 1;
    return members.size();
  }

 private:
  std::size_t first_slot(const std::string& key) const {
    return std::hash<std::string_view>{}(key) & (slots_.size() - 1);
  }
  std::size_t next_slot(std::size_t at) const { return (at + 1) & (slots_.size() - 1); }

  std::vector<std::size_t> slots_;  // a member's place + 1, 0 where free; a power of two long
};

// Builds the value from the parser's events as nlohmann's DOM parser does: a repeated key
// keeps its first place and takes its last value. Each event costs a constant amount of
// work, counted in `visits`.
class DomBuilder {
 public:
  DomBuilder(std::size_t max_depth, SetAside aside, std::size_t& visits)
      : max_depth_(max_depth), aside_(aside), visits_(visits) {}

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(Json::number_integer_t v) { return place(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return place(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return place(v); }
  bool binary(Json::binary_t& v) { return place(std::move(v)); }
  bool string(Json::string_t& v) {
    if (aside_.values && next_aside_ < aside_.values->size() && (*aside_.values)[next_aside_].ordinal == strings_) {
      const LongValue& lv = (*aside_.values)[next_aside_++];
      v.assign(aside_.text.substr(lv.from, lv.to - lv.from));
    }
    ++strings_;
    return place(std::move(v));
  }

  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k);

  // The parser's own exception, thrown as its DOM parser throws it.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw e;
  }

  Json& root() { return root_; }

 private:
  // An open array or object.
  struct Level {
    Json* node;
    Json::array_t* array;  // when it is an array
  };
  // An open object's members until its end, and the places of its keys once it is large.
  struct OpenObject {
    Members members;
    std::unique_ptr<KeyPlaces> keys;
  };

  // Puts a new value where the parser is: the root, the end of the open array, or the
  // place of the open object's last key.
  Json* put(Json&& v) {
    ++visits_;
    if (levels_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    if (Json::array_t* array = levels_.back().array) {
      array->push_back(std::move(v));
      return &array->back();
    }
    *element_ = std::move(v);
    return element_;
  }

  template <class V>
  bool place(V&& v) {
    put(Json(std::forward<V>(v)));
    return true;
  }

  bool open(bool array) {
    // levels_ counts the levels already open, so the level being opened is one more.
    if (levels_.size() >= max_depth_) throw JsonDepthError("JSON 嵌套超过 " + std::to_string(max_depth_) + " 层");
    Json* node = put(Json(array ? Json::value_t::array : Json::value_t::object));
    levels_.push_back({node, array ? &node->get_ref<Json::array_t&>() : nullptr});
    if (!array) {
      objects_.emplace_back();
      if (!spare_.empty()) {
        objects_.back().members = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    return true;
  }

  bool close() {
    const Level level = levels_.back();
    levels_.pop_back();
    if (level.array) return true;
    Members& members = objects_.back().members;
    Json::object_t& object = level.node->get_ref<Json::object_t&>();
    object.reserve(members.size());
    for (auto& [k, v] : members) object.emplace_back(std::move(k), std::move(v));
    members.clear();
    // A few emptied vectors serve the next objects; a large one's room goes back.
    if (spare_.size() < kSpareMembers && members.capacity() <= 1024) spare_.push_back(std::move(members));
    objects_.pop_back();
    return true;
  }

  const std::size_t max_depth_;
  const SetAside aside_;
  std::size_t strings_ = 0, next_aside_ = 0;
  Json root_;
  std::vector<Level> levels_;
  std::vector<OpenObject> objects_;
  std::vector<Members> spare_;
  Json* element_ = nullptr;
  std::size_t& visits_;
};

bool DomBuilder::key(Json::string_t& k) {
  OpenObject& top = objects_.back();
  Members& members = top.members;
  std::size_t at = members.size();
  if (!top.keys && members.size() >= kScannedKeys) {
    top.keys = std::make_unique<KeyPlaces>();
    top.keys->start(members, visits_);
  }
  if (top.keys) {
    ++visits_;
    at = top.keys->place(members, k, visits_);
  } else {
    for (std::size_t i = 0; i < members.size(); ++i) {
      ++visits_;
      if (members[i].first == k) {
        at = i;
        break;
      }
    }
  }
  if (at == members.size()) members.emplace_back(std::move(k), nullptr);
  element_ = &members[at].second;
  return true;
}

Json build(std::string_view text, std::size_t max_depth, SetAside aside, JsonParseWork* work) {
  std::size_t uncounted = 0;
  DomBuilder builder(max_depth, aside, work ? work->visits : uncounted);
  Json::sax_parse(text.begin(), text.end(), &builder);
  return std::move(builder.root());
}

}  // namespace

Json parse_json(std::string_view text, std::size_t max_depth) {
  return parse_json_setting_aside(text, max_depth, kLongString);
}

Json parse_json_setting_aside(std::string_view text, std::size_t max_depth, std::size_t long_string,
                              JsonParseWork* work) {
  const std::vector<LongValue> long_values = long_plain_values(text, long_string);
  try {
    if (long_values.empty()) return build(text, max_depth, {}, work);
    // The long strings are parsed empty, and put back as the parser reaches them.
    std::string shortened;
    std::size_t from = 0;
    for (const LongValue& v : long_values) {
      shortened.append(text, from, v.from - from);
      from = v.to;
    }
    shortened.append(text, from);
    try {
      return build(shortened, max_depth, {text, &long_values}, work);
    } catch (const Json::exception&) {
      // Said of the whole text, where it went wrong is where it did before.
      return build(text, max_depth, {}, work);
    }
  } catch (const Json::exception& e) {
    throw std::runtime_error(e.what());
  }
}

}  // namespace tessaro
