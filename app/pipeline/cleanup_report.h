#pragma once

// How a clean-up outcome is named in the session metrics and the log.

#include <optional>
#include <string>
#include <string_view>

#include "orvana/text/llm/llm_error.h"
#include "orvana/text/output_guard.h"

namespace quorvel::pipeline {

// "missing_api_key", "not_configured", "unauthorized", "quota", "network", "provider", "timeout",
// "refused", "cancelled".
std::string_view cleanup_error_kind(const orvana::text::llm::LlmError& error);

// "error:{kind}", "disabled", "rejected:{name}"; none without a fallback.
std::optional<std::string> cleanup_fallback_metric(const std::optional<orvana::text::CleanupFallback>& fallback);

}  // namespace quorvel::pipeline
