#include "orvana/text/llm/llm_error.h"

#include "core/debug_text.h"

namespace quorvel::orvana::text::llm {

std::string LlmError::debug_text() const {
  switch (variant_) {
    case Variant::MissingApiKey:
      return "MissingApiKey";
    case Variant::NotConfigured:
      return "NotConfigured(" + core::debug_string(text_) + ")";
    case Variant::Unauthorized:
      return "Unauthorized(" + core::debug_string(text_) + ")";
    case Variant::Quota:
      return "Quota(" + core::debug_string(text_) + ")";
    case Variant::Network:
      return "Network(" + core::debug_string(text_) + ")";
    case Variant::Provider:
      return "Provider(" + core::debug_string(text_) + ")";
    case Variant::Timeout:
      return "Timeout";
    case Variant::Refused:
      return "Refused";
    case Variant::Cancelled:
      return "Cancelled";
  }
  return "Provider(" + core::debug_string(text_) + ")";
}

}  // namespace quorvel::orvana::text::llm
