#pragma once

// The models a clean-up provider offers, asked of its OpenAI-style "models" endpoint for the
// settings page, and the time limit of every model list.
//
//   LlmModelList models = co_await list_llm_models(*resolve_llm_config(settings, keychain));
//   if (!models) show(models.error());   // "cleanup provider rejected the API key: ..."

#include <chrono>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "core/result.h"
#include "core/task.h"
#include "orvana/text/llm/llm_config.h"

namespace quorvel::orvana::text::llm {

// A model list request gives up after this long: a provider that never answers is a failure.
inline constexpr std::chrono::seconds kModelListTimeLimit{10};

using LlmModelList = core::Result<std::vector<std::string>, std::string>;

// GET {base_url}/models with the provider's credentials (never over plain http to another
// machine) within `time_limit`. The ids of the reply's "data" objects, sorted by their
// bytes; any other shape of reply is an empty list. Failures, with the body's keys redacted:
//   "network error during cleanup: {transport}"     no reply, or the request refused before sending
//   "cleanup provider rejected the API key: {body}"  401, 403
//   "cleanup provider error: {status}: {body}"       any other status outside 2xx
//   "cleanup provider error: unparseable model list" a 2xx body that is not JSON
core::Task<LlmModelList> list_llm_models(LlmConfig config,
                                         std::chrono::milliseconds time_limit = kModelListTimeLimit);

// The ids of {"data": [{"id": "..."}, ...]} in the reply's order; elements that are not objects
// with a text "id" are skipped.
std::vector<std::string> model_ids(const core::json::Value& reply);

}  // namespace quorvel::orvana::text::llm
