#pragma once

// The model names a post-processing provider's OpenAI-style models endpoint offers
// (`fetch_post_process_models`).

#include <chrono>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "core/result.h"
#include "core/task.h"
#include "net/http_error.h"
#include "orvana/text/llm/llm_models.h"
#include "settings/app_settings.h"

namespace quorvel::post_process {

using ModelList = core::Result<std::vector<std::string>, std::string>;

// The models of the provider `provider_id` of `settings`, in the reply's order, or the error text
// the web UI shows. GET {base_url without trailing "/"}/models with the stored key (Bearer, or
// x-api-key for anthropic), which is required except for "custom", within `time_limit`; error
// bodies are shown with keys redacted and URLs without credentials, query or
// fragment.
core::Task<ModelList> fetch_post_process_models(
    settings::AppSettings settings, std::string provider_id,
    std::chrono::milliseconds time_limit = orvana::text::llm::kModelListTimeLimit);

// Names from a models reply: {"data":[{"id"} or {"name"}, ...]} or a bare array of texts; other
// elements are skipped and any other shape gives none.
std::vector<std::string> model_names(const core::json::Value& reply);

// "<context> (kind: <kinds>[, url: <redacted url>])<cause>", logged at error level.
std::string describe_request_error(std::string_view context, const net::HttpError& error, const std::string& url);

}  // namespace quorvel::post_process
