/*
 * Checks the error table itself, the error classes that draw on it, and two files that repeat its
 * codes: the developers' guide and the page's script of explanations. Those two are read as text
 * from the source tree, so the tests need TESSARO_SOURCE_DIR to be set. They are searched with
 * regular expressions, so a change in the layout of either file can fail a test although the codes
 * still agree.
 */
#include "common/error_codes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/errors.h"

namespace tessaro {
namespace {

// Gives an empty string both when the variable is unset and when the file cannot be read; the
// callers assert that the text is not empty, so a wrong path fails instead of passing unchecked.
std::string source_file(const std::string& relative) {
  const char* dir = std::getenv("TESSARO_SOURCE_DIR");
  if (!dir) return {};
  std::ifstream in(std::string(dir) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> table_names() {
  std::set<std::string> names;
  for (const auto& row : error_codes()) names.insert(std::string(row.name));
  return names;
}

TEST(ErrorCodes, EveryRowIsAUniqueSnakeCaseNameWithAnErrorStatus) {
  // regex_match has to cover the whole name, so digits, capitals and doubled or trailing
  // underscores are refused.
  const std::regex snake("[a-z]+(_[a-z]+)*");
  std::set<std::string> seen;
  for (const auto& row : error_codes()) {
    const std::string name(row.name);
    EXPECT_TRUE(std::regex_match(name, snake)) << name;
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
    EXPECT_GE(row.status, 400) << name;
    EXPECT_LT(row.status, 600) << name;
    EXPECT_FALSE(row.meaning.empty()) << name;
    // Comparing addresses shows that the lookup returns this very row, not merely an equal one.
    EXPECT_EQ(&error_info(row.code), &row) << name;
  }
}

// The model service's failures are all answered 502, whatever the code says about them.
TEST(ErrorCodes, UpstreamCodesAre502AndErrorsTakeTheirCodesStatus) {
  for (ErrorCode c : {ErrorCode::upstream_status, ErrorCode::upstream_unreachable, ErrorCode::upstream_timeout,
                      ErrorCode::upstream_cut, ErrorCode::model_reply_unreadable, ErrorCode::base_url_invalid,
                      ErrorCode::model_settings_invalid, ErrorCode::upstream_failed})
    EXPECT_EQ(UpstreamError(c, "x").status, 502) << error_name(c);
  const struct {
    ErrorCode code;
    int status;
  } cases[] = {{ErrorCode::bad_request, 400},    {ErrorCode::token_required, 401}, {ErrorCode::course_not_found, 404},
               {ErrorCode::card_not_due, 409},   {ErrorCode::disk_full, 500},      {ErrorCode::page_timeout, 503},
               {ErrorCode::head_too_large, 431}, {ErrorCode::model_config_not_found, 404}};
  for (const auto& c : cases) {
    HttpError e(c.code, "m");
    EXPECT_EQ(e.status, c.status) << error_name(c.code);
    EXPECT_EQ(e.code, c.code);
  }
  // The service's 429 is kept apart from the answer's own status, which stays 502, and does not
  // appear in the body; the extra member follows "error".
  UpstreamError with_status(ErrorCode::upstream_status, "上游错误 429: slow", Json{{"session_id", "s"}}, 429);
  EXPECT_EQ(with_status.upstream_status, 429);
  EXPECT_EQ(write_json(with_status.answer()), R"({"error": "上游错误 429: slow", "session_id": "s"})");
}

// The developers' guide shows the table; a code added here and not there (or a status
// changed) fails.
TEST(ErrorCodes, TheDevelopersGuideListsTheTableInOrder) {
  const std::string guide = source_file("docs/DEVELOPING.md");
  ASSERT_FALSE(guide.empty()) << "docs/DEVELOPING.md not found (TESSARO_SOURCE_DIR)";
  // Matches a table line such as "| `not_found` | 404 |" at the start of a line, which becomes
  // "not_found 404" in the list.
  const std::regex row(R"(\n\| `([a-z_]+)` \| (\d{3}) \|)");
  std::vector<std::string> listed, expected;
  for (std::sregex_iterator it(guide.begin(), guide.end(), row), end; it != end; ++it)
    listed.push_back((*it)[1].str() + " " + (*it)[2].str());
  for (const auto& r : error_codes()) expected.push_back(std::string(r.name) + " " + std::to_string(r.status));
  // Comparing whole lists catches missing, surplus and reordered rows as well as changed statuses.
  EXPECT_EQ(listed, expected);
}

// The page chooses its explanations by code: every code it names must be one the
// server can send.
TEST(ErrorCodes, ThePageNamesOnlyCodesOfTheTable) {
  const std::string page = source_file("static/js/errors_explained.js");
  ASSERT_FALSE(page.empty()) << "static/js/errors_explained.js not found (TESSARO_SOURCE_DIR)";
  // Captures what stands between the brackets of each codes list, also across line breaks; the
  // second expression then picks out the single-quoted names.
  const std::regex list(R"(codes: \[([^\]]*)\])");
  const std::regex quoted(R"('([^']*)')");
  const std::set<std::string> names = table_names();
  int named = 0;
  for (std::sregex_iterator it(page.begin(), page.end(), list), end; it != end; ++it) {
    const std::string inside = (*it)[1].str();
    for (std::sregex_iterator q(inside.begin(), inside.end(), quoted), qend; q != qend; ++q, ++named)
      EXPECT_TRUE(names.count((*q)[1].str())) << (*q)[1].str();
  }
  // If the script's layout changed and nothing matched, the loop would check nothing and pass;
  // this minimum prevents that.
  EXPECT_GT(named, 10);
}

}  // namespace
}  // namespace tessaro
