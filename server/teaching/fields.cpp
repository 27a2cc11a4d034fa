/*
 * Takes a course's stored model settings to a finished upstream call: require_model rejects
 * missing or unfilled settings, and model_call packs what it is given without checking again.
 */
#include "server/teaching/fields.h"

#include "common/errors.h"
#include "common/truthiness.h"

namespace tessaro::teaching {

library::ModelSettings require_model(const store::Store& store, const std::string& course_id, std::string_view unconfigured) {
  auto cfg = library::_course_cfg(store, course_id);
  if (!cfg) throw HttpError(ErrorCode::course_not_found, "课程不存在");
  // Temperature is not tested here, so model_call passes it on even when NULL.
  if (counts_false(to_json(cfg->base_url)) || counts_false(to_json(cfg->api_key)) || counts_false(to_json(cfg->model)))
    throw HttpError(ErrorCode::model_not_configured, std::string(unconfigured));
  return *cfg;
}

gateway::ModelCall model_call(const library::ModelSettings& cfg, Json messages) {
  return gateway::ModelCall{gateway::setting_text(cfg.base_url), gateway::setting_text(cfg.api_key), to_json(cfg.model),
                            to_json(cfg.temperature), std::move(messages)};
}

}  // namespace tessaro::teaching
