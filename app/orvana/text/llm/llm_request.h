#pragma once

// One clean-up request to a provider in its dialect (OpenAI-compatible chat completions or
// Anthropic messages), with the reply mapped to the answer text or an LlmError.
//
//   auto answer = co_await request_llm_cleanup(config, system_prompt, user_message, cleanup_max_tokens(text, true));
//
// Dropping the task cancels the HTTP request in flight.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/task.h"
#include "orvana/text/llm/llm_config.h"
#include "orvana/text/llm/llm_error.h"
#include "orvana/text/llm/rate_limit_memory.h"

namespace quorvel::orvana::text::llm {

using LlmAnswer = core::Result<std::string, LlmError>;

// min(max(2 × characters, 256), 8000), plus 384 with a reasoning effort.
std::uint32_t cleanup_max_tokens(std::string_view transcript, bool with_reasoning);

// Preflight: an empty key (except for "custom") gives MissingApiKey and a blank model
// NotConfigured("no model selected"), with nothing sent. Replies: 401/403 Unauthorized, 402/429
// Quota (and a cool-down in `rates`), 408/5xx Network, other statuses Provider, each with the
// status and the redacted body; a time-out gives Timeout, other transport failures Network with a
// text that never holds the URL. A success updates `rates` and gives the answer text.
core::Task<LlmAnswer> request_llm_cleanup(LlmConfig config, std::string system_prompt, std::string user_message,
                                          std::uint32_t max_tokens, RateLimitMemory& rates);

}  // namespace quorvel::orvana::text::llm
