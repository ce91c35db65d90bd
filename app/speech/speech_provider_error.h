#pragma once

// The error of every speech-provider call.

#include <string>
#include <utility>

namespace quorvel::speech {

struct SpeechProviderError {
  enum class Kind { MissingApiKey, Unauthorized, Quota, Network, Provider, Timeout, Cancelled, Account };
  Kind kind = Kind::Provider;
  std::string text;     // Unauthorized, Quota, Network, Provider; the message of Account
  std::string code;     // Account only

  static SpeechProviderError missing_api_key() { return {Kind::MissingApiKey, {}, {}}; }
  static SpeechProviderError timeout() { return {Kind::Timeout, {}, {}}; }
  static SpeechProviderError unauthorized(std::string t) { return {Kind::Unauthorized, std::move(t), {}}; }
  static SpeechProviderError quota(std::string t) { return {Kind::Quota, std::move(t), {}}; }
  static SpeechProviderError network(std::string t) { return {Kind::Network, std::move(t), {}}; }
  static SpeechProviderError provider(std::string t) { return {Kind::Provider, std::move(t), {}}; }
  static SpeechProviderError account(std::string c, std::string message) {
    return {Kind::Account, std::move(message), std::move(c)};
  }

  // "speech provider rejected the API key: {}", ...
  std::string display() const;
  // "missing_api_key", "unauthorized", ..., or the account error's own code.
  std::string kind_text() const;
  bool operator==(const SpeechProviderError&) const = default;
};

}  // namespace quorvel::speech
