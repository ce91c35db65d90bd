#include "ui/cancellation/cancel_current_operation.h"

#include "audio/recording/audio_recording_manager.h"
#include "core/log.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "orvana/state/cancelled_session.h"
#include "orvana/state/orvana_state.h"
#include "pipeline/stream_context_slot.h"
#include "transcription_coordinator/session_reset.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "ui/overlay/overlay_display.h"
#include "ui/tray/tray_sync.h"

namespace quorvel::ui {

namespace {

constexpr core::log::Logger kUtilsLog{"quorvel_lib::utils"};

}  // namespace

void cancel_current_operation(const core::AppHandle& app) {
  kUtilsLog.info("Initiating operation cancellation...");

  if (const auto orvana = app.try_state<orvana::OrvanaState>()) {
    if (auto session = orvana->take_session()) orvana::close_cancelled_session(app, std::move(*session));
  }
  // What a cloud stream left for the finish goes too, its early clean-up aborted.
  if (const auto slot = app.try_state<pipeline::StreamContextSlot>()) slot->discard();

  const auto shortcuts = app.state<transcription_coordinator::DictationShortcuts>();
  shortcuts->recording_ended();
  shortcuts->release_cancel_shortcut();

  const auto recorder = app.state<audio::AudioRecordingManager>();
  const bool was_recording = recorder->recording_active();
  recorder->cancel_recording();

  const auto transcription = app.state<managers::transcription::TranscriptionManager>();
  transcription->cancel_stream();
  transcription->cancel_in_flight();

  tray::set_tray_icon_state(app, tray::TrayIconState::Idle);
  overlay::hide_recording_overlay(app);
  transcription->maybe_unload_immediately("cancellation");

  if (const auto coordinator = app.try_state<transcription_coordinator::TranscriptionCoordinator>()) {
    coordinator->send(transcription_coordinator::CoordinatorCancelled{.was_recording = was_recording});
  }

  kUtilsLog.info("Operation cancellation completed - returned to idle state");
}

}  // namespace quorvel::ui
