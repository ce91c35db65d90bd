#pragma once

// The end of a dictation's live stream: the final transcript of a local streaming model (or one
// pass over the whole recording when the stream gives none) and the finalize result of a cloud
// stream. Both block their thread; callers run them on the runtime's blocking pool.
//
//   auto text = run_local_transcription_task(samples, *manager, app, settings);
//   if (auto finished = finish_live_stream_task(*manager)) ...   // none: no live stream ran

#include <chrono>
#include <optional>
#include <vector>

#include "core/app_handle.h"
#include "core/clock.h"
#include "managers/transcription/live/cloud_session_input.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "settings/app_settings.h"

namespace quorvel::speech {

// How long the local task waits for the stream's final transcript; a stream worker that does not
// answer by then is left behind and the recording is transcribed in one pass.
inline constexpr std::chrono::seconds kLocalStreamReplyLimit{30};

// The stream's final transcript, post-processed with `settings` (the dictation's); its error text
// as the error; else (no stream, no final transcript, a blank one, no answer within `reply_limit`)
// the manager's one-pass transcription of `samples` with the same settings. The app's clock times
// the wait.
managers::transcription::TranscriptionOutcome run_local_transcription_task(
    std::vector<float> samples, managers::transcription::TranscriptionManager& manager, const core::AppHandle& app,
    const settings::AppSettings& settings, core::Clock::duration reply_limit = kLocalStreamReplyLimit);

// The cloud stream's final transcript or failure; a stream worker that is gone gives the network
// failure "stream worker exited" with no partial text. None when no live stream exists. The
// wait has no limit of its own: the cloud feeder bounds its finalize.
std::optional<managers::transcription::CloudFinishReply> finish_live_stream_task(
    managers::transcription::TranscriptionManager& manager);

}  // namespace quorvel::speech
