#include "transcription_coordinator/action_dispatch.h"

#include <exception>

#include "audio/recording/audio_recording_manager.h"
#include "core/exception_text.h"
#include "transcription_coordinator/coordinator_log.h"

namespace quorvel::transcription_coordinator {

namespace {

std::shared_ptr<const actions::ShortcutAction> find_action(const actions::ActionMap* actions,
                                                           std::string_view binding_id) {
  auto action = actions ? actions->find(binding_id) : nullptr;
  if (!action) kCoordinatorLog.warn("No action in ACTION_MAP for '{}'", binding_id);
  return action;
}

}  // namespace

ActionDispatch::ActionDispatch(core::AppHandle app, std::shared_ptr<const actions::ActionMap> actions,
                               std::function<bool()> is_recording)
    : app_(std::move(app)), actions_(std::move(actions)), is_recording_(std::move(is_recording)) {}

bool ActionDispatch::start(std::string_view binding_id, std::string_view source) const {
  const auto action = find_action(actions_.get(), binding_id);
  if (!action) return false;
  try {
    action->start(app_, binding_id, source);
  } catch (...) {
    kCoordinatorLog.error("Start for '{}' failed: {}", binding_id,
                          core::exception_text(std::current_exception()));
  }
  return recording();
}

bool ActionDispatch::stop(std::string_view binding_id, std::string_view source) const {
  const auto action = find_action(actions_.get(), binding_id);
  if (!action) return false;
  try {
    action->stop(app_, binding_id, source);
    return true;
  } catch (...) {
    kCoordinatorLog.error("Stop for '{}' failed: {}", binding_id,
                          core::exception_text(std::current_exception()));
    return false;
  }
}

bool ActionDispatch::recording() const {
  if (is_recording_) return is_recording_();
  const auto recorder = app_.try_state<audio::AudioRecordingManager>();
  return recorder && recorder->recording_active();
}

}  // namespace quorvel::transcription_coordinator
