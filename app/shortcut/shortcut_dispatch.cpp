#include "shortcut/shortcut_dispatch.h"

#include <exception>

#include "audio/recording/audio_recording_manager.h"
#include "orvana/state/orvana_state.h"
#include "settings/settings_store.h"
#include "shortcut/shortcut_log.h"
#include "transcription_coordinator/transcription_coordinator.h"

namespace quorvel::shortcut {

namespace {

bool is_dictation_binding(std::string_view binding_id) {
  return binding_id == actions::kTranscribeBinding || binding_id == actions::kTranscribeWithPostProcessBinding;
}

bool something_to_cancel(const core::AppHandle& app, const ShortcutDispatchContext& context) {
  const bool recording =
      context.is_recording ? context.is_recording() : app.state<audio::AudioRecordingManager>()->recording_active();
  if (recording) return true;
  const auto orvana = app.try_state<orvana::OrvanaState>();
  return orvana && orvana->pipeline_busy.load();
}

// A failing action must not end the back end's thread that reported the event.
template <typename Call>
void run_action(std::string_view binding_id, Call call) {
  try {
    call();
  } catch (const std::exception& e) {
    kHandlerLog.error("Action for shortcut '{}' failed: {}", binding_id, e.what());
  } catch (...) {
    kHandlerLog.error("Action for shortcut '{}' failed: unknown exception", binding_id);
  }
}

}  // namespace

void dispatch_shortcut(const core::AppHandle& app, std::string_view binding_id, std::string_view shortcut,
                       bool pressed) {
  const auto settings = settings::load_settings(app);
  if (is_dictation_binding(binding_id)) {
    const auto coordinator = app.try_state<transcription_coordinator::TranscriptionCoordinator>();
    if (!coordinator) {
      kHandlerLog.warn("TranscriptionCoordinator is not initialized");
      return;
    }
    coordinator->send_input(binding_id, shortcut, pressed, settings.shortcut_activation,
                            transcription_coordinator::hold_threshold_from_ms(settings.hold_threshold_ms), false);
    return;
  }

  const auto context = app.state<ShortcutDispatchContext>();
  const auto action = context->actions ? context->actions->find(binding_id) : nullptr;
  if (!action) {
    kHandlerLog.warn("No action defined in ACTION_MAP for shortcut ID '{}'. Shortcut: '{}', Pressed: {}", binding_id,
                     shortcut, pressed);
    return;
  }

  if (binding_id == actions::kCancelBinding) {
    if (pressed && something_to_cancel(app, *context)) {
      run_action(binding_id, [&] { action->start(app, binding_id, shortcut); });
    }
    return;
  }
  run_action(binding_id, [&] {
    if (pressed) {
      action->start(app, binding_id, shortcut);
    } else {
      action->stop(app, binding_id, shortcut);
    }
  });
}

}  // namespace quorvel::shortcut
