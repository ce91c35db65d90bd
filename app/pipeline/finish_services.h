#pragma once

// What the dictation finish asks of its neighbours: the recorder, the transcript routes, the
// live stream, clean-up, delivery, the overlay and tray, and the end-of-session reset. Start-up
// registers the application's set (app_finish_services.h); tests replace members with fakes.
// History, usage counters, session metrics and events are used through the application handle.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/clock.h"
#include "core/task.h"
#include "events/event_payloads.h"
#include "orvana/delivery/delivery_result.h"
#include "orvana/state/dictation_session.h"
#include "orvana/text/cleanup_provider.h"
#include "pipeline/failure_notices.h"
#include "settings/app_settings.h"
#include "speech/soniox_events.h"
#include "speech/transcript_routes.h"

namespace quorvel::pipeline {

// How often a running clean-up looks for a cancel.
inline constexpr std::chrono::milliseconds kCancelPoll{25};

struct FinishServices {
  core::AppHandle app;

  // The buffered stop of the binding's recording: its samples, or none when nothing was stopped
  // or the cancellation generation moved. Blocks; run on the blocking pool. This and the
  // transcript's route work with the settings the stop read, never the store.
  std::function<std::optional<std::vector<float>>(const std::string& binding_id, std::uint64_t cancel_generation,
                                                  const settings::AppSettings& settings)>
      stop_recording{};
  // The current cancellation generation; a cancel increments it.
  std::function<std::uint64_t()> cancel_generation{};

  // The transcript by the provider's route with its fallbacks.
  std::function<core::Task<speech::RoutedTranscript>(settings::SpeechProviderId provider, std::vector<float> samples,
                                                     std::vector<std::string> terms, settings::AppSettings settings)>
      route_transcript{};
  // Ends the transcription manager's live preview or cloud stream, if one runs.
  std::function<void()> finish_live_stream{};
  // The cloud stream state of the dictation that stopped (live text, first-text time, speculative
  // runs and their provider), taken out of its slot; null when no cloud stream was started.
  std::function<std::shared_ptr<speech::SonioxDictationContext>()> take_stream_context{};

  // The clean-up provider of a plan; null when it cannot be built.
  std::function<std::shared_ptr<orvana::text::CleanupProvider>(const orvana::CleanupPlan& plan)> cleanup_provider{};
  CleanupNoticeLimiter* cleanup_notices = &cleanup_notice_limiter();
  core::Clock::duration cancel_poll = kCancelPoll;

  // Inserts the text into the target or leaves it on the clipboard. Blocks; run on the blocking pool.
  std::function<orvana::DeliveryResult(const std::string& text, const std::optional<orvana::DictationTarget>& target,
                                       bool auto_paste)>
      deliver{};
  // When the last paste keystroke was about to be sent, if any was.
  std::function<std::optional<core::Clock::time_point>()> paste_chord_time{};
  // The clipboard's error text, none when the text is on it.
  std::function<std::optional<std::string>(const std::string& text)> write_clipboard{};

  std::function<void(const events::OverlayNotice& notice)> show_notice{};
  // Shows the overlay in a state ("processing") unless the overlay style is none.
  std::function<void(std::string_view state)> show_overlay_state{};
  // "stream-phase-event" {phase "working", kind "polishing"}.
  std::function<void()> emit_polishing_phase{};
  std::function<void()> hide_overlay{};
  std::function<void()> set_tray_idle{};

  // After a delivered or copied text: connections for the next dictation.
  std::function<void()> prewarm_connections{};
  // The end of every finish, whatever happened: busy flag, shortcuts, model unload and the
  // coordinator's drained message.
  std::function<void()> end_session{};
};

}  // namespace quorvel::pipeline
