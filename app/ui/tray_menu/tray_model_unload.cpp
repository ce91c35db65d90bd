#include "ui/tray_menu/tray_model_unload.h"

#include "core/channel.h"
#include "core/log.h"
#include "managers/transcription/manager/transcription_manager.h"

namespace quorvel::ui::tray_menu {

namespace {

constexpr core::log::Logger kLog{"quorvel_lib"};

core::Task<void> log_unload_outcome(core::OneshotReceiver<engine_supervisor::Unloaded> acknowledged) {
  try {
    co_await acknowledged.recv();
    kLog.info("Model unloaded via tray.");
  } catch (const core::ChannelClosed&) {
    kLog.error("Failed to unload model via tray: the transcription engine has stopped");
  }
}

}  // namespace

core::JoinHandle<void> unload_model_from_tray(const core::AppHandle& app) {
  const auto transcription = app.state<managers::transcription::TranscriptionManager>();
  const bool loaded = transcription->current_model().has_value() || transcription->lock_engine()->engine.has_value();
  if (!loaded) {
    kLog.warn("No model is currently loaded.");
    return {};
  }
  return app.runtime().spawn(log_unload_outcome(transcription->unload_model()));
}

}  // namespace quorvel::ui::tray_menu
