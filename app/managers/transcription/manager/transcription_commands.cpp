#include "managers/transcription/manager/transcription_commands.h"

#include "managers/transcription/manager/transcription_manager.h"
#include "settings/enums.h"
#include "settings/settings_store.h"

namespace quorvel::managers::transcription {

namespace json = core::json;

void register_transcription_commands(core::CommandRegistry& registry) {
  registry.add("set_model_unload_timeout", [](const core::Invocation& call) -> json::Json {
    const auto timeout = call.decode_arg("timeout", settings::read_enum<settings::ModelUnloadTimeout>);
    // The page that sent the command already shows the new value: no event is sent.
    settings::update_settings(call.app, [timeout](settings::AppSettings& s) { s.model_unload_timeout = timeout; });
    return nullptr;
  });
  registry.add("unload_model_manually", [](const core::Invocation& call) -> json::Json {
    // The acknowledgement is not awaited: the worker stops in the background.
    call.state<TranscriptionManager>("transcriptionManager")->unload_model();
    return nullptr;
  });
  registry.add("get_available_accelerators", [](const core::Invocation& call) -> json::Json {
    return to_json(call.state<TranscriptionManager>("transcriptionManager")->compute_devices());
  });
}

void report_compute_devices(const core::AppHandle& app) {
  const auto manager = app.state<TranscriptionManager>();
  manager->log_compute_devices();
  manager->compute_devices();
}

}  // namespace quorvel::managers::transcription
