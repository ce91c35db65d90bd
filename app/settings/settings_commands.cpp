#include "settings/settings_commands.h"

#include <exception>

#include "settings/defaults.h"
#include "settings/settings_json.h"
#include "settings/settings_store.h"

namespace quorvel::settings {

namespace {

namespace json = core::json;

// The response text as a value; a record whose text cannot be written fails with the writer's text.
json::Json response_form(const AppSettings& settings) {
  try {
    return json::Json::parse(serialize_app_settings(settings));
  } catch (const std::exception& error) {
    throw core::CommandFailure(error.what());
  }
}

}  // namespace

void register_settings_record_commands(core::CommandRegistry& registry) {
  registry.add("get_app_settings",
               [](const core::Invocation& call) -> json::Json { return response_form(load_settings(call.app)); });
  registry.add("get_default_settings", [](const core::Invocation& call) -> json::Json {
    return response_form(get_default_settings(call.app.state<SettingsContext>()->env));
  });
}

}  // namespace quorvel::settings
