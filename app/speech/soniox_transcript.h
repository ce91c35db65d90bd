#pragma once

// The running transcript of one Soniox session: the final text that only grows as the service
// confirms tokens, the provisional tail that every reply replaces, the endpoint and finalize
// markers, and the repeats (after a reconnect replays audio) that are dropped.
//
//   TokenFold fold = apply_soniox_tokens(transcript, reply.tokens);
//   if (fold.changed) emit_transcript_update(transcript, clock.now());

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "speech/soniox_protocol.h"

namespace quorvel::speech {

struct SonioxUpdate {
  std::string final_text;        // raw, not normalized
  std::string provisional_text;  // raw, not normalized
  bool operator==(const SonioxUpdate&) const = default;
};
struct SonioxEndpoint {
  std::string text;  // the final text so far, spacing normalized
  bool operator==(const SonioxEndpoint&) const = default;
};
struct SonioxReconnecting {
  std::uint32_t attempt = 0;
  bool operator==(const SonioxReconnecting&) const = default;
};
struct SonioxLimitReached {
  std::uint64_t max_audio_ms = 0;
  bool operator==(const SonioxLimitReached&) const = default;
};
using SonioxEvent = std::variant<SonioxUpdate, SonioxEndpoint, SonioxReconnecting, SonioxLimitReached>;

struct SonioxTranscript {
  std::optional<std::uint64_t> last_final_end_ms;  // largest end of an accepted final token
  std::string final_text;
  std::string provisional_text;  // non-final texts of the latest reply
  // The last accepted final token that had an end: its start (its end when it had none),
  // end and text.
  std::uint64_t last_token_start_ms = 0;
  std::uint64_t last_token_end_ms = 0;
  std::optional<std::string> last_token_text;
  std::uint64_t accepted_final_tokens = 0;
  std::uint64_t dropped_duplicates = 0;
  std::uint64_t overlapping_tokens = 0;  // accepted final tokens starting before the last end
  std::uint64_t endpoints = 0;
  bool finalized = false;
  // Kept by the session driver.
  std::optional<std::uint64_t> endpoint_audio_ms;
  std::uint64_t audio_bytes_sent = 0;
  core::Clock::time_point started_at{};
  std::optional<core::Clock::time_point> first_text_at;
  std::function<void(SonioxEvent)> on_event;
  std::uint32_t reconnects = 0;
};

struct TokenFold {
  std::uint32_t fin_markers = 0;
  bool changed = false;  // a final token was accepted or the provisional text changed
  bool endpoint = false;
  bool finalized = false;
  bool operator==(const TokenFold&) const = default;
};

inline constexpr std::string_view kEndpointMarker = "<end>";
inline constexpr std::string_view kFinalizeMarker = "<fin>";

// Milliseconds of 16-bit mono 16 kHz audio in `bytes`.
constexpr std::uint64_t audio_ms_of_bytes(std::uint64_t bytes) { return bytes / 2 * 1000 / 16000; }

// Folds the tokens of one reply into the transcript.
TokenFold apply_soniox_tokens(SonioxTranscript& transcript, const std::vector<SonioxToken>& tokens);

// Records the first non-blank text at `now` and tells on_event (when set) the current texts.
void emit_transcript_update(SonioxTranscript& transcript, core::Clock::time_point now);

}  // namespace quorvel::speech
