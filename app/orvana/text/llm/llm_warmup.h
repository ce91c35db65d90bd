#pragma once

// Opening the clean-up provider's connection ahead of the next request, so that request finds a
// pooled connection in the shared HTTP client.

#include <chrono>

#include "core/task.h"
#include "orvana/text/llm/llm_config.h"

namespace quorvel::orvana::text::llm {

inline constexpr std::chrono::milliseconds kWarmupTimeLimit{5000};

// GET {base}/models with the provider's credentials. Any reply, whatever its status, logs at
// debug level "LLM connection warm (<provider>): <status> in <elapsed>"; a failure logs
// "LLM warm-up failed (<provider>): <error>". Nothing else is reported.
core::Task<void> warm_llm_connection(LlmConfig config, std::chrono::milliseconds time_limit = kWarmupTimeLimit);

}  // namespace quorvel::orvana::text::llm
