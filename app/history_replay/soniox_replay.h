#pragma once

// A saved recording sent through a new Soniox session as fast as the session takes it.
//
//   auto text = co_await replay_through_soniox(client, runtime, key, std::nullopt, samples, terms, "en");

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/runtime.h"
#include "core/task.h"
#include "managers/transcription/live/speech_provider_error.h"
#include "speech/soniox_client.h"
#include "speech/soniox_session.h"

namespace quorvel::history_replay {

// The transcript (index 0) or the session's error.
using SonioxReplayResult = std::variant<std::string, managers::transcription::SpeechProviderError>;

// min(audio seconds x 1.3 + 10 s, 600 s): the finalize deadline grows with the recording.
std::chrono::milliseconds replay_finalize_timeout(std::size_t samples);

// Feeds `samples` in 100 ms blocks on the blocking pool, then waits for the final transcript.
// `credential` is the user's key for the direct endpoint, or the account token for the relay,
// with `hosted`, the reservation the session makes before it connects.
core::Task<SonioxReplayResult> replay_through_soniox(std::shared_ptr<speech::SonioxClient> client,
                                                     core::Runtime& runtime, std::string credential,
                                                     std::optional<speech::HostedReservation> hosted,
                                                     std::vector<float> samples, std::vector<std::string> terms,
                                                     std::string selected_language);

}  // namespace quorvel::history_replay
