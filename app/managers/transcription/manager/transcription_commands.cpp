#include "managers/transcription/manager/transcription_commands.h"

#include <optional>
#include <string>

#include "core/runtime.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "settings/enums.h"
#include "settings/settings_store.h"

namespace quorvel::managers::transcription {

namespace json = core::json;

namespace {

// The first listing starts the engine worker to enumerate devices: it runs on the blocking pool.
core::Task<json::Json> list_accelerators(core::Invocation call) {
  auto manager = call.state<TranscriptionManager>("transcriptionManager");
  auto listing = call.app.runtime().spawn_blocking([manager] { return to_json(manager->compute_devices()); });
  std::optional<json::Json> answer;
  std::string join_failure;
  try {
    answer = co_await listing.join();
  } catch (const core::JoinError& error) {
    join_failure = error.what();
  }
  if (!answer) throw core::CommandFailure("accelerator listing failed: " + join_failure);
  co_return std::move(*answer);
}

}  // namespace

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
  registry.add_async("get_available_accelerators", &list_accelerators);
}

void report_compute_devices(const core::AppHandle& app) {
  const auto manager = app.state<TranscriptionManager>();
  manager->log_compute_devices();
  manager->compute_devices();
}

}  // namespace quorvel::managers::transcription
