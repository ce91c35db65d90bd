#include "managers/transcription/live/speech_provider_error.h"

namespace quorvel::managers::transcription {

std::string SpeechProviderError::display() const {
  switch (variant_) {
    case Variant::MissingApiKey:
      return "no API key configured for the speech provider";
    case Variant::Unauthorized:
      return "speech provider rejected the API key: " + text_;
    case Variant::Quota:
      return "speech provider quota or rate limit: " + text_;
    case Variant::Network:
      return "network error talking to the speech provider: " + text_;
    case Variant::Provider:
      return "speech provider error: " + text_;
    case Variant::Timeout:
      return "speech provider did not finish in time";
    case Variant::Cancelled:
      return "cancelled";
    case Variant::Account:
      return "Quorvel Cloud: " + code_ + " " + text_;
    case Variant::Other:
      return text_;
  }
  return text_;
}

std::string SpeechProviderError::kind() const {
  switch (variant_) {
    case Variant::MissingApiKey:
      return "missing_api_key";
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
    case Variant::Cancelled:
      return "cancelled";
    case Variant::Account:
      return code_;
    case Variant::Other:
      return "other";
  }
  return "other";
}

}  // namespace quorvel::managers::transcription
