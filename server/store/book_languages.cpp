/*
 * Gives each book one language row, decided from the letters of all its chunks together, and lists
 * a course's books with it. fill_book_languages counts first and inserts afterwards;
 * course_book_languages only reads. Both work on the caller's connection and leave the commit to
 * the caller.
 */
#include "server/store/book_languages.h"

#include <map>

#include "common/text_language.h"

namespace tessaro::store {

void fill_book_languages(Db& db, const std::optional<std::string>& course_id) {
  // Books that have a row already are left out, so a second run neither recounts nor changes them.
  const std::string missing =
      "SELECT k.resource_id, k.text FROM chunks k JOIN resources r ON r.id = k.resource_id "
      "WHERE r.id NOT IN (SELECT resource_id FROM book_languages)";
  std::map<std::string, LetterCounts> letters;
  {
    auto st = course_id ? db.query(missing + " AND r.course_id=?", *course_id) : db.query(missing);
    while (st.step()) letters[st.text("resource_id")] += count_letters(st.text("text"));
  }
  // A book without chunks has no text to tell; it is given "en" like one without letters.
  auto books = course_id
                   ? db.query("SELECT id, course_id FROM resources WHERE course_id=? AND id NOT IN "
                              "(SELECT resource_id FROM book_languages)",
                              *course_id)
                   : db.query("SELECT id, course_id FROM resources WHERE id NOT IN (SELECT resource_id FROM book_languages)");
  // Collected before the inserts, which change the very table that the query above looks into.
  std::vector<std::pair<std::string, std::string>> todo;
  while (books.step()) todo.emplace_back(books.text("id"), books.text("course_id"));
  for (const auto& [id, course] : todo)
    db.run("INSERT INTO book_languages (resource_id, course_id, language) VALUES (?, ?, ?)", id, course,
           std::string(book_language(letters[id])));
}

std::vector<BookLanguage> course_book_languages(Db& db, const std::string& course_id) {
  std::vector<BookLanguage> out;
  // The LEFT JOIN keeps books without a language row in the list; COALESCE turns their NULL into
  // "".
  auto st = db.query(
      "SELECT r.id, COALESCE(r.filename, '') AS filename, COALESCE(l.language, '') AS language FROM resources r "
      "LEFT JOIN book_languages l ON l.resource_id = r.id WHERE r.course_id=? ORDER BY r.rowid",
      course_id);
  while (st.step()) out.push_back({st.text("id"), st.text("filename"), st.text("language")});
  return out;
}

}  // namespace tessaro::store
