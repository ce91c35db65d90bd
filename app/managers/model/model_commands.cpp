#include "managers/model/model_commands.h"

#include <functional>
#include <optional>
#include <string>

#include "core/json_value.h"
#include "core/runtime.h"
#include "managers/model/download/model_download.h"
#include "managers/model/model_deletion.h"
#include "managers/model/model_manager.h"
#include "managers/model/model_selection.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "settings/settings_store.h"

namespace quorvel::managers {

namespace {

namespace json = core::json;
using core::CommandFailure;
using core::Invocation;
using core::Task;
using transcription::TranscriptionManager;

// What a step on the blocking pool gives: nothing, or the error text of the command.
using BlockingStep = std::function<std::optional<std::string>()>;

// Runs `step` on the blocking pool; a step that ends abnormally fails the command with
// `join_failure` followed by the reason.
Task<json::Json> run_blocking(core::AppHandle app, BlockingStep step, std::string join_failure) {
  auto handle = app.runtime().spawn_blocking(std::move(step));
  std::optional<std::optional<std::string>> outcome;
  std::optional<std::string> failed;
  try {
    outcome = co_await handle.join();
  } catch (const core::JoinError& error) {
    failed = error.what();
  }
  if (failed) throw CommandFailure(join_failure + *failed);
  if (*outcome) throw CommandFailure(**outcome);
  co_return nullptr;
}

std::string model_id_of(const Invocation& call) { return call.decode_arg("modelId", json::read_string); }

Task<json::Json> set_active_model_command(Invocation call) {
  const std::string id = model_id_of(call);
  call.state<ModelManager>("modelManager");
  call.state<TranscriptionManager>("transcriptionManager");
  BlockingStep step = [app = call.app, id] { return switch_active_model(app, id); };
  // Named steps: GCC mishandles temporaries with destructors inside a co_await expression.
  Task<json::Json> pending = run_blocking(call.app, std::move(step), "model switch failed: ");
  json::Json answer = co_await std::move(pending);
  co_return answer;
}

Task<json::Json> delete_model_command(Invocation call) {
  const std::string id = model_id_of(call);
  call.state<ModelManager>("modelManager");
  call.state<TranscriptionManager>("transcriptionManager");
  BlockingStep step = [app = call.app, id] { return managers::delete_model(app, id); };
  Task<json::Json> pending = run_blocking(call.app, std::move(step), "model deletion failed: ");
  json::Json answer = co_await std::move(pending);
  co_return answer;
}

Task<json::Json> rescan_command(Invocation call) {
  const auto models = call.state<ModelManager>("modelManager");
  BlockingStep step = [models]() -> std::optional<std::string> {
    models->rescan_models();
    return std::nullopt;
  };
  Task<json::Json> pending = run_blocking(call.app, std::move(step), "rescan task panicked: ");
  json::Json answer = co_await std::move(pending);
  co_return answer;
}

Task<json::Json> download_model_command(Invocation call) {
  const std::string id = model_id_of(call);
  auto models = call.state<ModelManager>("modelManager");
  auto pending = download_model(std::move(models), id);
  std::optional<std::string> error = co_await std::move(pending);
  if (error) throw CommandFailure(*error);
  co_return nullptr;
}

}  // namespace

void register_model_commands(core::CommandRegistry& registry) {
  registry.add_async("get_available_models", [](Invocation call) -> Task<json::Json> {
    co_return catalog::models_to_json(call.state<ModelManager>("modelManager")->get_available_models());
  });
  registry.add_async("get_model_info", [](Invocation call) -> Task<json::Json> {
    const std::string id = model_id_of(call);
    co_return catalog::to_json(call.state<ModelManager>("modelManager")->get_model_info(id));
  });
  registry.add_async("set_active_model", set_active_model_command);
  registry.add_async("get_current_model", [](Invocation call) -> Task<json::Json> {
    co_return settings::load_settings(call.app).selected_model;
  });
  registry.add_async("get_transcription_model_status", [](Invocation call) -> Task<json::Json> {
    const auto current = call.state<TranscriptionManager>("transcriptionManager")->get_current_model();
    if (!current) co_return nullptr;
    co_return *current;
  });
  // The loading flag itself: "no model loaded" is what get_transcription_model_status reports.
  registry.add_async("is_model_loading", [](Invocation call) -> Task<json::Json> {
    co_return call.state<TranscriptionManager>("transcriptionManager")->loading()->is_loading();
  });
  registry.add_async("delete_model", delete_model_command);
  registry.add_async("rescan_local_models", rescan_command);
  registry.add_async("download_model", download_model_command);
  registry.add_async("cancel_download", [](Invocation call) -> Task<json::Json> {
    const std::string id = model_id_of(call);
    call.state<ModelManager>("modelManager")->cancel_download(id);
    co_return nullptr;
  });
}

}  // namespace quorvel::managers
