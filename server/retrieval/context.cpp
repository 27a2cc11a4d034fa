/*
 * Picks the chunks for a question and lays them out as text. retrieve_chapter_first puts the
 * chapter's own chunks in front and fills up from retrieve_for, which tries the ranked search and
 * then opening chunks until something is found. Both pass their result through join_hits, which
 * settles repeats and the cap. assemble_context then writes the chosen chunks in the order given,
 * so the best must come first: what exceeds the size is lost from the end.
 */
#include "server/retrieval/context.h"

#include <algorithm>
#include <unordered_set>

#include "common/utf8.h"
#include "server/retrieval/chunk_rows.h"
#include "server/retrieval/fusion.h"
#include "server/retrieval/index_cache.h"
#include "server/store/db.h"

namespace tessaro::retrieval {
namespace {

bool has_text(const std::optional<std::string>& s) { return s && !s->empty(); }

// The ranked search's query: the chapter's words, then the query's.
std::string ranked_query(const std::optional<std::string>& query, const std::optional<std::string>& chapter) {
  std::string q = query.value_or("");
  // Chapter "Sets" and query "union" make "Sets union"; without a query the chapter's words still
  // search alone.
  if (has_text(chapter)) q = *chapter + " " + q;
  return q;
}

}  // namespace

std::vector<ChunkHit> retrieve_for(IndexCache& cache, const store::Store& store, const std::string& course_id, const std::optional<std::string>& query,
                                   const std::optional<std::string>& chapter, int top_k,
                                   const std::vector<std::string>& planned) {
  // The chapter is no filter on the ranked path: its words only join the query.
  const auto ranked = [&](const std::optional<std::string>& words) {
    return retrieve(cache, store, course_id, ranked_query(words, chapter), top_k);
  };
  std::vector<ChunkHit> hits = ranked(query);
  if (!planned.empty()) {
    std::vector<std::vector<ChunkHit>> lists{std::move(hits)};
    // Planned queries get the chapter's words as well, since ranked adds them to whatever it
    // searches.
    for (const std::string& q : planned) lists.push_back(ranked(q));
    hits = fuse_ranked(lists);
  }
  if (hits.empty() && has_text(chapter)) hits = intro_chunks(store, course_id, chapter, top_k);
  // Reached with no hits when no chapter was given or the chapter has no chunks; the result then
  // stays empty only if the course yields none either.
  if (hits.empty()) hits = intro_chunks(store, course_id, std::nullopt, top_k);
  return join_hits(std::move(hits), {}, top_k);
}

std::vector<ChunkHit> retrieve_chapter_first(IndexCache& cache, const store::Store& store, const std::string& course_id,
                                             const std::optional<std::string>& query,
                                             const std::optional<std::string>& chapter, int top_k) {
  if (!has_text(chapter)) return retrieve_for(cache, store, course_id, query, chapter, top_k);
  // A chapter's name also matches the table of contents and running heads elsewhere:
  // the chapter's own pages come before anything the whole course ranks.
  std::vector<ChunkHit> own =
      retrieve_in_chapter(cache, store, course_id, ranked_query(query, chapter), *chapter, top_k);
  if (own.empty()) own = intro_chunks(store, course_id, chapter, top_k);
  // Enough chunks of the chapter's own spare the search over the whole course.
  if (static_cast<int>(own.size()) >= top_k) return join_hits(std::move(own), {}, top_k);
  // The course's hits usually repeat some of the chapter's, and the join drops those: own 1, 2 and
  // course 2, 7, 9 with top_k 4 give 1, 2, 7, 9.
  return join_hits(std::move(own), retrieve_for(cache, store, course_id, query, chapter, top_k), top_k);
}

std::vector<ChunkHit> join_hits(std::vector<ChunkHit> first, std::vector<ChunkHit> then, int top_k) {
  std::vector<ChunkHit> out;
  std::unordered_set<std::int64_t> seen;
  for (std::vector<ChunkHit>* part : {&first, &then}) {
    for (ChunkHit& h : *part) {
      // Tested before each addition, so a top_k of 0 or less gives an empty list.
      if (static_cast<int>(out.size()) >= top_k) return out;
      if (seen.insert(h.id).second) out.push_back(std::move(h));
    }
  }
  return out;
}

std::vector<ChunkHit> intro_chunks(const store::Store& store, const std::string& course_id, const std::optional<std::string>& chapter,
                                   int top_k) {
  // NULL pages sort first, so pageless sources come before any PDF page.
  store::Db db(store);
  // An empty chapter must become none here: passed on as "", it would select just the chunks
  // stored with an empty chapter.
  return first_chunks(db, course_id, has_text(chapter) ? chapter : std::nullopt, top_k);
}

Context assemble_context(const std::vector<ChunkHit>& chunks, int max_chars, const std::vector<BookHead>* books) {
  Context out;
  long long total = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const ChunkHit& c = chunks[i];
    // A list of books shorter than the chunks is allowed; chunks past its end get the plain head.
    const BookHead* book = books && i < books->size() ? &(*books)[i] : nullptr;
    std::string head;
    const auto add = [&head](const std::string& part) {
      if (!head.empty()) head += " ";
      head += part;
    };
    if (book && !book->book.empty()) add("《" + book->book + "》");
    if (!c.chapter.empty()) add("[" + c.chapter + "]");
    // A printed label wins over the PDF page: label "xii" on page 14 gives "p.xii". Page 0 is left
    // out like a missing page.
    if (book && book->label && !book->label->empty()) add("p." + *book->label);
    else if (c.page && *c.page != 0) add("p." + std::to_string(*c.page));
    std::string block = head.empty() ? c.text : "【" + head + "】\n" + c.text;
    // The head counts towards the size, in code points: "【" is one, though three bytes long.
    auto len = static_cast<long long>(cp_length(block));
    // Separators do not count; a block that does not fit is cut and is the last one.
    if (total + len > max_chars) {
      // A cut block is granted at least 200 code points so that it does not end as a useless
      // scrap. With max_chars 6000 and 5950 used, a block of 500 is cut to 200 and the total
      // becomes 6150. cp_offset turns the count into a byte position, so no character is split.
      const long long room = std::max(200LL, max_chars - total);
      block.resize(cp_offset(block, static_cast<std::size_t>(room)));
      // A block shorter than the room stays whole and counts its own length. Either way the total
      // now reaches max_chars, which ends the loop below.
      len = std::min(len, room);
    }
    if (out.given > 0) out.text += "\n\n";
    out.text += block;
    ++out.given;
    total += len;
    if (total >= max_chars) break;
  }
  return out;
}

std::string format_context(const std::vector<ChunkHit>& chunks, int max_chars) {
  return assemble_context(chunks, max_chars).text;
}

}  // namespace tessaro::retrieval
