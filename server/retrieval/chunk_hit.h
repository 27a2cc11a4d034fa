#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tessaro::retrieval {

// One retrieved chunk; `score` only on hits of the ranked search.
struct ChunkHit {
  std::int64_t id = 0;
  std::string chapter;
  std::optional<std::int64_t> page;
  std::string text;
  std::optional<double> score;

  bool operator==(const ChunkHit&) const = default;
};

}  // namespace tessaro::retrieval
