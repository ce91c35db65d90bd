#pragma once

// The error of every speech-provider call: the cloud stream, batch transcription and the
// finish of a live cloud stream.
//
//   SpeechProviderError::network("session ended unexpectedly").display()
//     == "network error talking to the speech provider: session ended unexpectedly"

#include <string>

namespace quorvel::managers::transcription {

class SpeechProviderError {
 public:
  enum class Variant { MissingApiKey, Unauthorized, Quota, Network, Provider, Timeout, Cancelled, Account, Other };

  static SpeechProviderError missing_api_key() { return {Variant::MissingApiKey, {}, {}}; }
  static SpeechProviderError unauthorized(std::string text) { return {Variant::Unauthorized, std::move(text), {}}; }
  static SpeechProviderError quota(std::string text) { return {Variant::Quota, std::move(text), {}}; }
  static SpeechProviderError network(std::string text) { return {Variant::Network, std::move(text), {}}; }
  static SpeechProviderError provider(std::string text) { return {Variant::Provider, std::move(text), {}}; }
  static SpeechProviderError timeout() { return {Variant::Timeout, {}, {}}; }
  static SpeechProviderError cancelled() { return {Variant::Cancelled, {}, {}}; }
  static SpeechProviderError account(std::string code, std::string message) {
    return {Variant::Account, std::move(message), std::move(code)};
  }
  // An error outside the provider's own categories, shown as its text.
  static SpeechProviderError other(std::string text) { return {Variant::Other, std::move(text), {}}; }

  Variant variant() const { return variant_; }
  // The payload text (the message for Account); empty for the variants without one.
  const std::string& text() const { return text_; }
  const std::string& account_code() const { return code_; }

  std::string display() const;
  // "missing_api_key", "unauthorized", "quota", "network", "provider", "timeout", "cancelled",
  // "other", and the code itself for Account.
  std::string kind() const;

  bool operator==(const SpeechProviderError&) const = default;

 private:
  SpeechProviderError(Variant variant, std::string text, std::string code)
      : variant_(variant), text_(std::move(text)), code_(std::move(code)) {}

  Variant variant_;
  std::string text_;
  std::string code_;
};

}  // namespace quorvel::managers::transcription
