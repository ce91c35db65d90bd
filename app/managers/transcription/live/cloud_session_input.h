#pragma once

// What the recorder side sends to a cloud speech session, and the session's final answer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/result.h"
#include "managers/transcription/live/speech_provider_error.h"

namespace quorvel::managers::transcription {

// The final transcript of a cloud session, with the session's measures.
struct CloudStreamFinal {
  std::string text;
  std::uint32_t reconnects = 0;
  std::uint64_t audio_ms = 0;
  std::chrono::nanoseconds finalize_latency{0};
  std::optional<std::chrono::nanoseconds> first_text_latency = std::nullopt;  // none when no text ever came
  std::uint64_t accepted_final_tokens = 0;
  std::uint64_t dropped_duplicates = 0;
  std::uint64_t overlapping_tokens = 0;
  std::uint64_t endpoints = 0;
  bool operator==(const CloudStreamFinal&) const = default;
};

// A cloud session that ended without its final transcript, with what it had recognised.
struct CloudStreamFailure {
  std::string partial_text;
  SpeechProviderError error;
  bool operator==(const CloudStreamFailure&) const = default;
};

using CloudFinishReply = core::Result<CloudStreamFinal, CloudStreamFailure>;

struct CloudSessionInput {
  // 16-bit little-endian PCM, mono, 16 kHz.
  struct Audio {
    std::vector<std::uint8_t> pcm;
  };
  // The end of the audio; the session answers once on `reply`.
  struct Finish {
    std::optional<std::uint64_t> last_speech_ms;
    core::OneshotSender<CloudFinishReply> reply;
  };
  struct Cancel {};

  std::variant<Audio, Finish, Cancel> value;
};

}  // namespace quorvel::managers::transcription
