#include "server/teaching/fields.h"

#include "common/errors.h"
#include "common/truthiness.h"

namespace tessaro::teaching {

library::ModelSettings require_model(const store::Store& store, const std::string& course_id, std::string_view unconfigured) {
  auto cfg = library::_course_cfg(store, course_id);
  if (!cfg) throw HttpError(ErrorCode::course_not_found, "课程不存在");
  if (counts_false(to_json(cfg->base_url)) || counts_false(to_json(cfg->api_key)) || counts_false(to_json(cfg->model)))
    throw HttpError(ErrorCode::model_not_configured, std::string(unconfigured));
  return *cfg;
}

}  // namespace tessaro::teaching
