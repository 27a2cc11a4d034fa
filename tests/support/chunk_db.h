#pragma once
// Test support: one temporary tutor database per test binary, and chunk rows in it.
#include <cstdint>
#include <string>

#include "common/json_writer.h"
#include "server/store/db.h"

namespace tessaro::retrieval::testing {

// The temporary database every helper here writes to (prepared on first use).
const store::Store& test_store();
// A new course row (only its id and a name) that no other test uses.
std::string new_course();
// Stores one chunk of `resource_id`, marked in chunk_skips when it is a contents or index
// page (as ingestion marks it), and commits; `chapter` and `page` may be null.
std::int64_t add_chunk(const std::string& course_id, const std::string& text, const Json& chapter = "",
                       const Json& page = nullptr, const std::string& resource_id = "r");
void delete_chunks(const std::string& course_id);
// The course row and its chunks, in one commit.
void delete_course(const std::string& course_id);

}  // namespace tessaro::retrieval::testing
