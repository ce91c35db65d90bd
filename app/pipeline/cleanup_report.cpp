#include "pipeline/cleanup_report.h"

#include <variant>

namespace quorvel::pipeline {

std::string_view cleanup_error_kind(const orvana::text::llm::LlmError& error) {
  using Variant = orvana::text::llm::LlmError::Variant;
  switch (error.variant()) {
    case Variant::MissingApiKey:
      return "missing_api_key";
    case Variant::NotConfigured:
      return "not_configured";
    case Variant::Unauthorized:
      return "unauthorized";
    case Variant::Quota:
      return "quota";
    case Variant::Network:
      return "network";
    case Variant::Provider:
      return "provider";
    case Variant::Timeout:
      return "timeout";
    case Variant::Refused:
      return "refused";
    case Variant::Cancelled:
      break;
  }
  return "cancelled";
}

std::optional<std::string> cleanup_fallback_metric(const std::optional<orvana::text::CleanupFallback>& fallback) {
  using orvana::text::CleanupFallback;
  if (!fallback) return std::nullopt;
  if (const auto* error = std::get_if<CleanupFallback::Error>(&fallback->reason)) {
    return "error:" + std::string(cleanup_error_kind(error->error));
  }
  if (const auto* rejected = std::get_if<CleanupFallback::Rejected>(&fallback->reason)) {
    return "rejected:" + std::string(orvana::text::rejection_name(rejected->rejection));
  }
  return std::string("disabled");
}

}  // namespace quorvel::pipeline
