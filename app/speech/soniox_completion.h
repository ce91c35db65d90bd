#pragma once

// The end of a Soniox session: the final record handed to the dictation with its summary log
// line, the explanation of a failed send, and the bounded background close of the socket.
//
//   finish_soniox_session(transcript, std::move(request), clock.now());
//   co_await close_soniox_socket(socket, frames, clock);
//   auto [retryable, error] = co_await explain_send_failure(frames, "send audio", why, clock);

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/channel.h"
#include "core/clock.h"
#include "core/runtime.h"
#include "core/task.h"
#include "managers/transcription/live/cloud_session_input.h"
#include "speech/soniox_socket.h"
#include "speech/soniox_transcript.h"
#include "speech/speech_provider_error.h"

namespace quorvel::speech {

struct SonioxFinal {
  std::string text;  // the final text, spacing normalized
  std::chrono::nanoseconds finalize_latency{0};
  std::optional<std::chrono::nanoseconds> first_text_latency;  // none when no text ever came
  std::uint64_t audio_ms = 0;
  std::uint64_t accepted_final_tokens = 0;
  std::uint64_t dropped_duplicates = 0;
  std::uint64_t overlapping_tokens = 0;
  std::uint64_t endpoints = 0;
  std::uint32_t reconnects = 0;
  bool operator==(const SonioxFinal&) const = default;
};

using StreamReply = managers::transcription::CloudFinishReply;

// A pending finalize of the session driver.
struct FinalizeRequest {
  std::optional<std::uint64_t> speech_end_ms;  // where the sender last heard speech
  core::OneshotSender<StreamReply> reply;
  core::Clock::time_point requested_at{};
  core::Clock::time_point deadline{};
  bool finalize_sent = false;  // the finalize message went out on the current connection
};

// The record and the error as the dictation's live stream carries them.
managers::transcription::CloudStreamFinal stream_final(SonioxFinal final);
managers::transcription::SpeechProviderError stream_error(const SpeechProviderError& error);

// The final record of a transcript whose finalize was requested at `requested_at`.
SonioxFinal soniox_final(const SonioxTranscript& transcript, core::Clock::time_point requested_at,
                         core::Clock::time_point now);

// "250ms", "1.5s", "12.5µs", "80ns".
std::string duration_text(std::chrono::nanoseconds d);

// "Soniox final transcript: {chars} chars, {audio} ms audio, finalize {latency} ({round trip |
// settled at endpoint}), reconnects {n}".
std::string soniox_final_summary(const SonioxFinal& final, bool finalize_sent);

// Completes at `deadline` (at once when it has passed); never without one. The timer branch of
// the session driver's wait, armed once a finalize is pending.
core::Task<void> optional_deadline(core::Clock& clock, std::optional<core::Clock::time_point> deadline);

using FrameReader = std::function<core::Task<SocketFrame>()>;

FrameReader read_from(std::shared_ptr<SonioxSocket> socket);

struct SendFailure {
  bool retryable = false;
  SpeechProviderError error;
};

inline constexpr std::chrono::milliseconds kSendFailureGrace{500};

// After a failed send: the service's own error when one of its replies carries one within the
// grace period; otherwise a retryable network error "{label}: {send_error}".
core::Task<SendFailure> explain_send_failure(FrameReader reader, std::string label, std::string send_error,
                                             core::Clock& clock,
                                             std::chrono::nanoseconds grace = kSendFailureGrace);

inline constexpr std::chrono::seconds kCloseDrainLimit{2};

// Tells the service no audio follows (an empty text frame), then discards what `frames` gives
// until the peer ends the connection, a read fails or the limit passes; a connection still
// open then is closed, so a reader elsewhere ends too.
core::Task<void> close_soniox_socket(std::shared_ptr<SonioxSocket> socket, FrameReader frames, core::Clock& clock,
                                     std::chrono::nanoseconds limit = kCloseDrainLimit);

// Hands the final record to the waiting dictation (dropped when it is gone) and logs the
// summary.
void finish_soniox_session(const SonioxTranscript& transcript, FinalizeRequest request, core::Clock::time_point now);

}  // namespace quorvel::speech
