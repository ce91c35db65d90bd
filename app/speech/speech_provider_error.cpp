#include "speech/speech_provider_error.h"

namespace quorvel::speech {

std::string SpeechProviderError::display() const {
  switch (kind) {
    case Kind::MissingApiKey: return "no API key configured for the speech provider";
    case Kind::Unauthorized: return "speech provider rejected the API key: " + text;
    case Kind::Quota: return "speech provider quota or rate limit: " + text;
    case Kind::Network: return "network error talking to the speech provider: " + text;
    case Kind::Provider: return "speech provider error: " + text;
    case Kind::Timeout: return "speech provider did not finish in time";
    case Kind::Cancelled: return "cancelled";
    case Kind::Account: return "Quorvel Cloud: " + code + " " + text;
  }
  return text;
}

std::string SpeechProviderError::kind_text() const {
  switch (kind) {
    case Kind::MissingApiKey: return "missing_api_key";
    case Kind::Unauthorized: return "unauthorized";
    case Kind::Quota: return "quota";
    case Kind::Network: return "network";
    case Kind::Provider: return "provider";
    case Kind::Timeout: return "timeout";
    case Kind::Cancelled: return "cancelled";
    case Kind::Account: return code;
  }
  return "provider";
}

}  // namespace quorvel::speech
