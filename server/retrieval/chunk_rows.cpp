#include "server/retrieval/chunk_rows.h"

#include <cmath>

namespace tessaro::retrieval {

std::optional<std::int64_t> page_of(const store::Stmt& row) {
  const Json page = row.col("page");
  if (page.is_number_integer()) return page.get<std::int64_t>();
  if (page.is_number_float()) {
    const double v = page.get<double>();
    if (std::isfinite(v) && std::fabs(v) < 9.2e18) return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

ChunkHit hit_of(const store::Stmt& row) {
  return ChunkHit{row.integer("id"), row.text("chapter"), page_of(row), row.text("text"), std::nullopt};
}

}  // namespace tessaro::retrieval
