#include "server/library/bundle_reader.h"

#include <algorithm>

#include "common/utf8.h"
#include "server/library/zip_archive.h"

namespace tessaro::library {
namespace {

// A limit as the learner reads it: "16 MiB", "2 GiB", else "1000 字节".
std::string size_text(std::uint64_t bytes) {
  // Only exact multiples get a unit, so the text never rounds: 1572864 stays in bytes. GiB is
  // tried first, as 2 GiB would also pass as 2048 MiB.
  if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0)
    return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " 字节";
}

// Runs `read` with the archive's own failures reported as an unreadable bundle.
template <class F>
void zip_step(F&& read) {
  try {
    read();
  } catch (const ZipError& e) {
    throw BundleError(e.what());
  }
}

}  // namespace

BundleReader::BundleReader(std::string archive, const BundleLimits& limits)
    : archive_(std::move(archive)), limits_(limits) {
  zip_step([&] { zip_ = std::make_unique<ZipReader>(archive_); });
  check();
}

BundleReader::BundleReader(int archive_fd, const BundleLimits& limits) : limits_(limits) {
  zip_step([&] { zip_ = std::make_unique<ZipReader>(archive_fd); });
  check();
}

void BundleReader::check() {
  const std::string meta_text = read_whole(kMetaEntry, limits_.meta_bytes);
  if (!is_valid_utf8(meta_text)) throw BundleError("meta.json 不是 UTF-8 文本");
  for_each_line([](std::string_view) {});
  try {
    meta_ = parse_json(meta_text, kMaxInputDepth);
  } catch (const std::exception& e) {
    throw BundleError(std::string("meta.json 不是 JSON：") + e.what());
  }
  // Each resource is a row to store, however little of the metadata it takes.
  if (meta_.is_object())
    if (auto r = meta_.find("resources"); r != meta_.end() && r->is_array() && r->size() > limits_.resources)
      throw BundleError("meta.json 列出的资源超过 " + std::to_string(limits_.resources) + " 个");
}

BundleReader::~BundleReader() = default;

std::string book_entry(std::string_view resource_id, std::string_view ext) {
  return "books/" + std::string(resource_id) + "." + std::string(ext);
}

bool BundleReader::has_book(const std::string& name) const { return zip_->contains(name); }

std::string BundleReader::read_whole(const std::string& name, std::uint64_t limit) {
  std::string bytes;
  zip_step([&] {
    // Room for what the archive claims, within the limit, so that a large original is
    // not copied over and over as it grows.
    if (auto declared = zip_->declared_size(name)) bytes.reserve(static_cast<std::size_t>(std::min(*declared, limit)));
    zip_->read(name, [&](std::string_view piece) {
      if (bytes.size() + piece.size() > limit) throw BundleError(name + " 超过 " + size_text(limit));
      bytes.append(piece);
    });
  });
  return bytes;
}

std::optional<std::string> BundleReader::book(const std::string& name) {
  if (!zip_->contains(name)) return std::nullopt;
  return read_whole(name, limits_.book_bytes);
}

void BundleReader::for_each_line(const std::function<void(std::string_view)>& line) {
  // UTF-8 is checked on whole lines because a piece may end in the middle of a character.
  auto checked = [&](std::string_view text) {
    if (!is_valid_utf8(text)) throw BundleError("chunks.jsonl 不是 UTF-8 文本");
    line(text);
  };
  std::string begun;  // the part of a line that came in earlier pieces
  std::uint64_t total = 0;
  zip_step([&] {
    zip_->read(kChunksEntry, [&](std::string_view piece) {
      total += piece.size();
      if (total > limits_.chunks_bytes)
        throw BundleError("chunks.jsonl 超过 " + size_text(limits_.chunks_bytes));
      // Pieces "ab\ncd" and "ef\n" give "ab", then "cd" waits in `begun` until "ef" completes
      // "cdef". The line feed counts towards chunks_bytes but not line_bytes.
      for (;;) {
        auto nl = piece.find('\n');
        std::string_view part = piece.substr(0, nl);
        if (begun.size() + part.size() > limits_.line_bytes)
          throw BundleError("chunks.jsonl 中有一行超过 " + size_text(limits_.line_bytes));
        if (nl == std::string_view::npos) {
          begun.append(part);
          return;
        }
        // A line lying within one piece is passed on without a copy, so its view holds only during
        // the call.
        if (begun.empty()) {
          checked(part);
        } else {
          begun.append(part);
          checked(begun);
          begun.clear();
        }
        piece.remove_prefix(nl + 1);
      }
    });
  });
  checked(begun);  // the last line has no line feed after it
}

}  // namespace tessaro::library
