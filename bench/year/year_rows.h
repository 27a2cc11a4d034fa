#pragma once
// The rows of the year, written into a database whose tables the server made: the
// forms the server itself stores (roles "user" and "tutor", a message's text as its
// content and its note, attempts' chapters joined by "|" and their per-chapter scores
// as the server writes that JSON), text from the synthetic prose generator.
#include "bench/year/sqlite_file.h"
#include "bench/year/year_plan.h"

namespace tessaro::bench::year {

// Writes every row of `plan`, in one transaction; the tables must be empty. The
// courses' model address is a closed port until point_at_model sets it.
void write_year_rows(SqliteFile& db, const YearPlan& plan);

// Every course and saved model configuration asks the service at `base_url`.
void point_at_model(SqliteFile& db, const std::string& base_url);

}  // namespace tessaro::bench::year
