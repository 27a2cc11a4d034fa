#pragma once
// The language of each book, found from its text when its chunks are stored: what the
// search planning asks queries in.
#include <optional>
#include <string>
#include <vector>

#include "server/store/db.h"

namespace tessaro::store {

// Gives every resource (of `course_id`, or of every course) that has no language yet
// the language of its chunks' text (book_language). REQUIRES: a write transaction.
void fill_book_languages(Db& db, const std::optional<std::string>& course_id = std::nullopt);

struct BookLanguage {
  std::string resource_id, filename, language;
};
// The course's books in the order they were added, each with its language ("" for a
// book stored by a program that does not know languages).
std::vector<BookLanguage> course_book_languages(Db& db, const std::string& course_id);

}  // namespace tessaro::store
