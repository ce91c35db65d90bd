#include "managers/model/model_selection.h"

#include "managers/model/model_log.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/manager/model_state_event.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "settings/enums.h"
#include "settings/settings_store.h"

namespace quorvel::managers {

std::optional<std::string> switch_active_model(const core::AppHandle& app, const std::string& model_id) {
  const auto models = app.state<ModelManager>();
  const auto transcription = app.state<transcription::TranscriptionManager>();
  const auto guard = transcription::try_start_loading(transcription->loading());
  if (!guard) return "Model load already in progress";

  const auto model = models->get_model_info(model_id);
  if (!model) return "Model not found: " + model_id;
  if (!model->is_downloaded) return "Model not downloaded: " + model_id;

  std::string previous_model;
  bool previous_onboarding = false;
  const settings::AppSettings saved = settings::update_settings(app, [&](settings::AppSettings& s) {
    previous_model = s.selected_model;
    previous_onboarding = s.onboarding_completed;
    s.selected_model = model_id;
    s.onboarding_completed = true;
  });

  if (saved.model_unload_timeout == settings::ModelUnloadTimeout::Immediately) {
    transcription::emit_model_state(
        app, transcription::ModelStateEvent{"selection_changed", model_id, model->name, std::nullopt});
    kModelCommandsLog.info("Model selection changed to {} (not loading — unload set to Immediately).",
                           model_id);
    return std::nullopt;
  }

  auto loaded = transcription->load_model(model_id);
  if (loaded) return std::nullopt;
  // Other fields changed while the model loaded are kept.
  settings::update_settings(app, [&](settings::AppSettings& s) {
    s.selected_model = previous_model;
    s.onboarding_completed = previous_onboarding;
  });
  return loaded.error();
}

}  // namespace quorvel::managers
