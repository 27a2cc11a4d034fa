#pragma once
// Every read endpoint's answer on the year database, normalised as the golden
// transcript normalises (ports, ids, times, the Date header, ZIP archives as their
// entries), so the answers of two binaries can be compared.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/year/year_plan.h"
#include "tests/fake_llm/fake_llm.h"

namespace tessaro::bench::year {

// Request ("GET /api/courses") and its normalised answer, in the order asked.
using Answers = std::vector<std::pair<std::string, std::string>>;

// Course list, statistics, model configurations; each course's detail, statistics,
// chapters, practice, sessions and export; a sample of sessions' detail, messages and
// export; answers for ids that name nothing; then each course's review question and a
// tutor turn in the first course's long session (last: it writes).
Answers collect_answers(int port, fake_llm::FakeLlm& llm, const YearPlan& plan);

// Writes the answers to `path`, one request's answer after another, for a diff.
void write_answers(const Answers& answers, const std::filesystem::path& path);

// Where the two differ first ("GET /x: ..." with both texts around the place), or nothing.
std::optional<std::string> first_difference(const Answers& before, const Answers& after);

}  // namespace tessaro::bench::year
