#pragma once

// The Soniox realtime wire format: the configuration message with its context terms, the
// replies, their errors, and the relay endpoint of the cloud service.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "speech/speech_provider_error.h"

namespace quorvel::speech {

inline constexpr std::string_view kSonioxModel = "stt-rt-v5";
inline constexpr std::string_view kFinalizeMessage = R"({"type":"finalize"})";
inline constexpr std::string_view kKeepaliveMessage = R"({"type":"keepalive"})";

// The terms sent as context: trimmed, at most 80 characters, first spelling of each
// case-insensitive duplicate, until the first term that would bring the cost (bytes + 4 per
// term) above 6000.
std::vector<std::string> soniox_context_terms(const std::vector<std::string>& terms);

// The first text frame of a connection, keys in name order.
std::string soniox_config_message(std::string_view model, const std::vector<std::string>& language_hints,
                                  const std::vector<std::string>& terms);

struct SonioxToken {
  std::string text;
  std::optional<std::uint64_t> start_ms;
  std::optional<std::uint64_t> end_ms;
  std::optional<double> confidence;
  bool is_final = false;
  std::optional<std::string> translation_status;
  std::optional<std::string> language;
};

struct SonioxResponse {
  std::vector<SonioxToken> tokens;
  bool finished = false;
  std::optional<core::json::Value> error_code;  // a number or a string
  std::optional<std::string> error_type;
  std::optional<std::string> error_message;
  std::optional<std::string> quorvel_notice;
  std::optional<std::uint64_t> max_audio_ms;
};

// Decodes one text frame; throws core::json::Error (duplicate fields, a token without text, ...).
SonioxResponse decode_soniox_reply(std::string_view text);

// The class of an error with an optional HTTP-like status; the text is "{kind}: {message}" or
// the kind alone when the message is absent or empty.
SpeechProviderError provider_error_from_status(std::optional<std::uint64_t> status, std::string_view kind,
                                               const std::optional<std::string>& message);

// The error a reply carries (error_code or error_type present), or none.
std::optional<SpeechProviderError> soniox_response_error(const SonioxResponse& reply);

// The provider's realtime endpoint, used with the user's own key.
inline constexpr std::string_view kSonioxRealtimeUrl = "wss://stt-rt.soniox.com/transcribe-websocket";

// The relay endpoint for a cloud API base: "https://" becomes "wss://", "http://" "ws://".
std::string soniox_relay_url(std::string_view api_base);

}  // namespace quorvel::speech
