#pragma once
// Learning statistics, computed afresh from the database on every call.
#include <string>

#include "common/json_writer.h"
#include "server/http/handler.h"
#include "server/store/db.h"

namespace tessaro::teaching {

// `x` rounded to one decimal place: the one-decimal value nearest to the exact binary
// value of `x`, an exact tie going to the even digit (0.25 -> 0.2, 72.55 -> 72.5).
double round1(double x);

// The statistics of one course, or {"error": "no course"} when no course has this id.
Json compute_course_stats(const store::Store& store, const std::string& course_id);
// The summary over all courses, in order of creation.
Json compute_global_stats(const store::Store& store);

// GET /api/courses/{cid}/stats and GET /api/stats: the two above, always status 200.
void api_course_stats(http::Handler& h, const store::Store& store, const std::string& course_id);
void api_stats_global(http::Handler& h, const store::Store& store);

}  // namespace tessaro::teaching
