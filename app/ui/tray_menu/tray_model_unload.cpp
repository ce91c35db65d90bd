#include "ui/tray_menu/tray_model_unload.h"

#include "core/channel.h"
#include "core/task.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "ui/tray_menu/tray_menu_log.h"

namespace quorvel::ui::tray_menu {

namespace {

core::Task<void> log_unload_outcome(core::OneshotReceiver<engine_supervisor::Unloaded> acknowledged) {
  try {
    co_await acknowledged.recv();
    kTrayMenuLog.info("Model unloaded via tray.");
  } catch (const core::ChannelClosed&) {
    kTrayMenuLog.error("Failed to unload model via tray: the transcription engine has stopped");
  }
}

}  // namespace

core::JoinHandle<void> unload_model_from_tray(const core::AppHandle& app) {
  const auto transcription = app.state<managers::transcription::TranscriptionManager>();
  const bool loaded = transcription->current_model().has_value() || transcription->lock_engine()->engine.has_value();
  if (!loaded) {
    kTrayMenuLog.warn("No model is currently loaded.");
    return {};
  }
  return app.runtime().spawn(log_unload_outcome(transcription->unload_model()));
}

}  // namespace quorvel::ui::tray_menu
