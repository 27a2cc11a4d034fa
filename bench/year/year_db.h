#pragma once
// The year database on disk: made once per schema and kept, so later runs start at once.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/year/scratch.h"
#include "bench/year/year_plan.h"
#include "bench/year/year_server.h"

namespace tessaro::bench::year {

// The year's tutor.db for the tables `schema_binary` makes on an empty data directory
// (in a folder of `scratch`).
// Kept in $TESSARO_YEAR_DB_DIR (default: the temp directory's tessaro-year-bench/)
// under a name of kYearDbVersion and the schema, and written there (about ten seconds)
// when it is missing. Throws when the server does not start or a write fails.
std::filesystem::path year_database(const Binary& schema_binary, const YearPlan& plan,
                                    Scratch& scratch);

// "table rows" for each table, and the file's size.
struct TableCount {
  std::string table;
  std::int64_t rows = 0;
};
std::vector<TableCount> table_counts(const std::filesystem::path& db);

}  // namespace tessaro::bench::year
