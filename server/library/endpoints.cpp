/*
 * Connects the library's routes to the functions that answer them: courses, model configurations,
 * resource upload, and course export and import. register_endpoints fills the given route table
 * with small lambdas that capture nothing and only pass on the handler and, where needed, the id.
 * The work and the error answers are left to the functions called.
 */
#include "server/library/endpoints.h"

#include "server/library/bundle.h"
#include "server/library/courses.h"
#include "server/library/ingest.h"

namespace tessaro::library {

void register_endpoints(http::Routes& routes) {
  using http::Handler;
  using http::Route;
  // Routes that need no id still accept the string, unnamed, so that all the lambdas share one
  // signature.
  routes.set(Route::courses_list, [](Handler& h, const std::string&) { api_courses_list(h); });
  routes.set(Route::course_create, [](Handler& h, const std::string&) { api_course_create(h); });
  routes.set(Route::course_detail, [](Handler& h, const std::string& id) { api_course_detail(h, id); });
  routes.set(Route::course_delete, [](Handler& h, const std::string& id) { api_course_delete(h, id); });
  routes.set(Route::course_config, [](Handler& h, const std::string& id) { api_course_config(h, id); });
  routes.set(Route::model_configs_list, [](Handler& h, const std::string&) { api_model_configs_list(h); });
  routes.set(Route::model_configs_create, [](Handler& h, const std::string&) { api_model_configs_create(h); });
  routes.set(Route::model_configs_delete, [](Handler& h, const std::string& id) { api_model_configs_delete(h, id); });
  routes.set(Route::resource_upload, [](Handler& h, const std::string& id) { api_resource_upload(h, id); });
  routes.set(Route::course_export, [](Handler& h, const std::string& id) { api_course_export(h, id); });
  routes.set(Route::course_import, [](Handler& h, const std::string&) { api_course_import(h); });
}

}  // namespace tessaro::library
