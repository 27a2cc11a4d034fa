/*
 * Gathers the distinct chunks in order of first appearance, keeping each one's running score at
 * the same position of a parallel vector, then sorts positions instead of hits and moves the hits
 * out in that order.
 */
#include "server/retrieval/fusion.h"

#include <algorithm>
#include <unordered_map>

namespace tessaro::retrieval {

std::vector<ChunkHit> fuse_ranked(const std::vector<std::vector<ChunkHit>>& lists) {
  std::vector<ChunkHit> out;
  std::vector<double> score;
  std::unordered_map<std::int64_t, std::size_t> at;
  for (const auto& list : lists) {
    for (std::size_t rank = 0; rank < list.size(); ++rank) {
      // A new id takes the next slot, out.size(); for a known id try_emplace changes nothing and
      // `it` leads to its earlier slot.
      const auto [it, fresh] = at.try_emplace(list[rank].id, out.size());
      // A list that names a chunk twice counts its better rank only.
      if (!fresh && std::any_of(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(rank),
                                [&](const ChunkHit& h) { return h.id == list[rank].id; }))
        continue;
      if (fresh) {
        out.push_back(list[rank]);
        score.push_back(0);
      }
      score[it->second] += 1.0 / (kFusionK + static_cast<double>(rank + 1));
    }
  }
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Slots follow first appearance, so the sort must be stable to leave equal sums in that order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return score[a] > score[b]; });
  std::vector<ChunkHit> fused;
  fused.reserve(out.size());
  for (const std::size_t i : order) {
    fused.push_back(std::move(out[i]));
    fused.back().score = score[i];
  }
  return fused;
}

}  // namespace tessaro::retrieval
