#include "ui/tray/tray_snapshot_builder.h"

#include "managers/model/model_manager.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "ui/tray/tray_visibility.h"
#include "ui/tray/update_ready_version.h"

namespace quorvel::ui::tray {

TraySnapshot build_tray_snapshot(const core::AppHandle& app, TrayIconState state, const settings::AppSettings& current,
                                 const std::function<bool()>& shortcuts_blocked,
                                 const ShortcutClashSource& shortcut_clashes) {
  const auto models = app.state<managers::ModelManager>();
  const auto transcription = app.state<managers::transcription::TranscriptionManager>();

  TraySnapshot snapshot;
  snapshot.selected_model = current.selected_model;
  for (const auto& model : models->get_available_models()) {
    if (model.is_downloaded) snapshot.models.emplace_back(model.id, model.name);
  }
  sort_models_by_name(snapshot.models);
  snapshot.app_language = current.app_language;
  snapshot.update_version = update_ready_version();
  snapshot.busy = state != TrayIconState::Idle;
  snapshot.shortcuts_blocked = shortcuts_blocked && shortcuts_blocked();
  snapshot.model_loaded = transcription->has_loaded_model();
  snapshot.update_checks_enabled = current.update_checks_enabled;
  snapshot.local_speech = current.speech_provider == settings::SpeechProviderId::Local;
  if (shortcut_clashes) snapshot.shortcut_clashes = shortcut_clashes();
  const bool warning = snapshot.shortcuts_blocked || !snapshot.shortcut_clashes.empty();
  snapshot.icon = select_tray_icon(state, warning, main_window_is_light(app));
  return snapshot;
}

}  // namespace quorvel::ui::tray
