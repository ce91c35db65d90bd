#pragma once

// The start of a Soniox or hosted-cloud dictation: spawns the session task and returns the
// feeder through which the recorder's audio reaches it.
//
//   auto feeder = start_soniox_stream(runtime, {.client = client, .credential = key, ...},
//                                     [ctx](SonioxEvent e) { handle_soniox_event(*ctx, std::move(e)); });
//   manager.start_cloud_stream(std::move(feeder));

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.h"
#include "managers/transcription/live/cloud_audio_feeder.h"
#include "speech/soniox_session.h"

namespace quorvel::speech {

struct SonioxStreamParams {
  std::shared_ptr<SonioxClient> client;  // the direct endpoint or the cloud relay
  std::string credential;
  std::vector<std::string> language_hints;
  std::vector<std::string> context_terms;
  std::optional<HostedReservation> hosted;
  std::chrono::milliseconds finalize_timeout{8000};  // the caller clamps it to 1-20 s
  std::uint32_t max_reconnects = 2;
  SonioxSessionTimings timings{};
};

// The session runs detached on `runtime` (its clock times it); it ends through its channel.
managers::transcription::CloudAudioFeeder start_soniox_stream(core::Runtime& runtime, SonioxStreamParams params,
                                                              std::function<void(SonioxEvent)> on_event);

}  // namespace quorvel::speech
