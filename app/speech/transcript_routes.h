#pragma once

// How a finished dictation gets its transcript, chosen by its speech provider: the Groq batch
// upload, the end of the live cloud stream (Soniox or the hosted relay) or the local model; and
// the chain that rescues a failed cloud dictation with Groq Whisper and then the local model.
//
//   TranscriptRoutes routes{.app = app, .manager = manager, .models = records, .keychain = keychain,
//                           .show_notice = [app](const events::OverlayNotice& n) { ... }};
//   RoutedTranscript routed = co_await route_transcript(std::make_shared<const TranscriptRoutes>(routes), provider,
//                                                       samples, terms, settings);
//
// Every route works with the settings it is given (the dictation's own read: its language, the
// selected model, the post-processing); none reads the settings store.
//
// Log target quorvel_lib::orvana.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/app_handle.h"
#include "core/runtime.h"
#include "core/task.h"
#include "events/event_payloads.h"
#include "managers/transcription/live/cloud_session_input.h"
#include "managers/transcription/loading/model_records.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "net/http_client.h"
#include "platform/keychain/keychain.h"
#include "settings/app_settings.h"
#include "settings/preferred_language.h"
#include "speech/live_stream_finish.h"
#include "speech/openai_batch.h"

namespace quorvel::speech {

// Less voiced audio than this is no speech: nothing is uploaded or transcribed.
inline constexpr std::uint64_t kMinVoicedMs = 150;

// A transcript that could not be had: the failure kind the user is told and the text recognised
// before the failure (possibly empty).
struct TranscriptFailure {
  std::string kind;
  std::string partial;
  bool operator==(const TranscriptFailure&) const = default;
};
// The transcript (index 0) or the failure.
using TranscriptResult = std::variant<std::string, TranscriptFailure>;

// What the routes use; each call holds it shared until it ends.
struct TranscriptRoutes {
  core::AppHandle app;
  std::shared_ptr<managers::transcription::TranscriptionManager> manager{};
  // The model table, to tell whether the selected model is complete on disk.
  std::shared_ptr<managers::transcription::ModelRecords> models{};
  // Where the Groq key is kept (item "groq"; ORVANA_GROQ_API_KEY and GROQ_API_KEY come first).
  std::shared_ptr<platform::keychain::Keychain> keychain{};
  settings::EnvLookup env = settings::process_environment();
  std::function<void(const events::OverlayNotice&)> show_notice{};
  std::string groq_base_url{kGroqBaseUrl};
  net::HttpClient* http = nullptr;  // the shared client when null
  core::Clock::duration local_stream_reply_limit = kLocalStreamReplyLimit;
  // False for work outside a dictation (the history replay): the local route then never touches
  // the live stream of a dictation that may be running and transcribes the samples in one pass.
  bool take_live_stream = true;
};

// The Groq key, or none.
std::optional<std::string> read_groq_key(const TranscriptRoutes& routes);

// Groq Whisper on the recording: MissingApiKey without a key; an empty transcript, without any
// request, when the recording holds less than 150 ms of voiced audio.
core::Task<BatchResult> groq_transcript(std::shared_ptr<const TranscriptRoutes> routes, std::vector<float> samples,
                                        std::vector<std::string> terms, std::string selected_language);

// The cloud stream's end on the blocking pool; its result is none when no live stream ran.
core::JoinHandle<std::optional<managers::transcription::CloudFinishReply>> spawn_stream_finish(
    const TranscriptRoutes& routes);

// The kind of a transcript the engine left incomplete: "truncated" or "repetition".
std::string_view early_stop_kind(engine_supervisor::EarlyStop reason);

// A transcript result and, when the local engine stopped early on it, the kind of its
// incompleteness (early_stop_kind).
struct MarkedTranscript {
  TranscriptResult result{};
  std::optional<std::string> incomplete{};
};

// The local transcription on the blocking pool; any failure is the kind "local_transcription". An
// engine that stopped early gives its text, marked incomplete, or, when it recognised nothing,
// the failure of that kind, never an empty transcript.
core::Task<MarkedTranscript> local_transcript(std::shared_ptr<const TranscriptRoutes> routes, std::vector<float> samples,
                                             settings::AppSettings settings);

struct FallbackRequest {
  std::vector<float> samples;
  std::string partial;
  std::string kind;  // the failure being rescued
  bool groq_allowed = false;
  std::vector<std::string> terms;
  settings::AppSettings settings{};
};

// A non-empty transcript from Groq (when allowed and keyed) or the local model, each announced by
// a notice carrying the incoming kind, and marked incomplete when the local model stopped early
// on it; an empty transcript when there is no partial text and no speech; else the incoming
// failure.
core::Task<MarkedTranscript> fallback_transcript(std::shared_ptr<const TranscriptRoutes> routes, FallbackRequest request);

struct RoutedTranscript {
  TranscriptResult result{};
  std::optional<std::string> error_kind{};  // the first provider's failure, for the session metrics
  std::uint32_t reconnects = 0;           // of a stream's final transcript
  std::optional<std::string> incomplete{};  // as MarkedTranscript's
};

// The provider's route, and the fallbacks after a cloud failure: Groq Whisper's own failure goes
// to the local model only; a stream that failed or never ran tries Groq first.
core::Task<RoutedTranscript> route_transcript(std::shared_ptr<const TranscriptRoutes> routes, settings::SpeechProviderId provider,
                                              std::vector<float> samples, std::vector<std::string> terms,
                                              settings::AppSettings settings);

}  // namespace quorvel::speech
