#pragma once
// Several ranked lists of one search made into one: reciprocal rank fusion.
#include <vector>

#include "server/retrieval/chunk_hit.h"

namespace tessaro::retrieval {

// The constant of reciprocal rank fusion: a hit at rank r (from 1) of a list adds
// 1/(kFusionK + r) to its chunk's score.
inline constexpr double kFusionK = 60;

// The chunks of `lists` by their summed score, best first, each once. Equal scores keep
// the order in which the chunks first appear, list after list; so one list comes out as
// it went in. The hits carry their fused score.
std::vector<ChunkHit> fuse_ranked(const std::vector<std::vector<ChunkHit>>& lists);

}  // namespace tessaro::retrieval
