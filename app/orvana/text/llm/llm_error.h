#pragma once

// The failure of a clean-up request or of a clean-up job.

#include <string>

namespace quorvel::orvana::text::llm {

class LlmError {
 public:
  enum class Variant { MissingApiKey, NotConfigured, Unauthorized, Quota, Network, Provider, Timeout, Refused, Cancelled };

  static LlmError missing_api_key() { return {Variant::MissingApiKey, {}}; }
  static LlmError not_configured(std::string text) { return {Variant::NotConfigured, std::move(text)}; }
  static LlmError unauthorized(std::string text) { return {Variant::Unauthorized, std::move(text)}; }
  static LlmError quota(std::string text) { return {Variant::Quota, std::move(text)}; }
  static LlmError network(std::string text) { return {Variant::Network, std::move(text)}; }
  static LlmError provider(std::string text) { return {Variant::Provider, std::move(text)}; }
  static LlmError timeout() { return {Variant::Timeout, {}}; }
  static LlmError refused() { return {Variant::Refused, {}}; }
  static LlmError cancelled() { return {Variant::Cancelled, {}}; }

  Variant variant() const { return variant_; }
  // Empty for the variants that carry nothing.
  const std::string& text() const { return text_; }
  // Unauthorized("invalid key"), Timeout.
  std::string debug_text() const;

  bool operator==(const LlmError&) const = default;

 private:
  LlmError(Variant variant, std::string text) : variant_(variant), text_(std::move(text)) {}
  Variant variant_;
  std::string text_;
};

}  // namespace quorvel::orvana::text::llm
