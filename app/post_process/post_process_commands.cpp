#include "post_process/post_process_commands.h"

#include "core/runtime.h"
#include "post_process/model_list.h"
#include "post_process/prompt_commands.h"
#include "post_process/provider_commands.h"
#include "settings/settings_store.h"

namespace quorvel::post_process {

namespace {

namespace json = core::json;

core::Task<json::Json> fetch_models_command(core::Invocation call) {
  std::string provider_id = call.decode_arg("providerId", json::read_string);
  auto pending = fetch_post_process_models(settings::load_settings(call.app), std::move(provider_id));
  ModelList models = co_await std::move(pending);
  if (!models) throw core::CommandFailure(models.error());
  co_return json::Json(models.value());
}

}  // namespace

void register_post_process_commands(core::CommandRegistry& registry) {
  register_provider_commands(registry);
  register_prompt_commands(registry);
  registry.add_async("fetch_post_process_models", fetch_models_command);
}

}  // namespace quorvel::post_process
