#pragma once
// Retrieval with fallbacks and the context text given to the model.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "server/retrieval/chunk_hit.h"
#include "server/retrieval/index_cache.h"
#include "server/store/db.h"

namespace tessaro::retrieval {

// Ranked search (chapter words prepended), then the chapter's first chunks, then the
// course's first chunks; at most top_k hits with distinct ids. The ranked search uses
// (and, for a cold course, builds) the course's index in `cache`. Each of `planned` is
// searched as `query` is, and the ranked lists, `query`'s first, are fused (fuse_ranked)
// before the fallbacks. Each step passes over the pages of a book's contents and index
// while the course (or the chapter, for the chapter's first chunks) has other chunks.
std::vector<ChunkHit> retrieve_for(IndexCache& cache, const store::Store& store, const std::string& course_id, const std::optional<std::string>& query,
                                   const std::optional<std::string>& chapter, int top_k = 8,
                                   const std::vector<std::string>& planned = {});
// For questions on one chapter: the chunks whose chapter is `chapter` ranked by the
// query retrieve_for makes (or, when none matches, the chapter's first chunks in page
// order), then, while fewer than top_k, retrieve_for's hits; at most top_k with distinct
// ids. Without a chapter, retrieve_for's hits alone.
std::vector<ChunkHit> retrieve_chapter_first(IndexCache& cache, const store::Store& store, const std::string& course_id,
                                             const std::optional<std::string>& query,
                                             const std::optional<std::string>& chapter, int top_k = 8);
// `first`, then `then`, without repeated ids, at most top_k.
std::vector<ChunkHit> join_hits(std::vector<ChunkHit> first, std::vector<ChunkHit> then, int top_k);
std::vector<ChunkHit> intro_chunks(const store::Store& store, const std::string& course_id, const std::optional<std::string>& chapter,
                                   int top_k = 8);
// The context text, and how many of the chunks it carries: the first `given`, the last
// of them possibly cut.
struct Context {
  std::string text;
  std::size_t given = 0;
};
// How a head names its chunk's book, where the course has several: "p.9" alone would
// fit a page of each.
struct BookHead {
  std::string book;                  // the book's name; "" names none
  std::optional<std::string> label;  // the page as the book prints it; nothing: the PDF page
};
// Blocks headed 【[chapter] p.N】 joined by blank lines, held to max_chars code points.
// With `books` (one per chunk, in order), heads are 【《book》 [chapter] p.L】, L the
// printed label where the head has one, else the PDF page.
Context assemble_context(const std::vector<ChunkHit>& chunks, int max_chars = 6000,
                         const std::vector<BookHead>* books = nullptr);
// assemble_context's text.
std::string format_context(const std::vector<ChunkHit>& chunks, int max_chars = 6000);

}  // namespace tessaro::retrieval
