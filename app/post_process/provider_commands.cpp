#include "post_process/provider_commands.h"

#include <algorithm>
#include <string>

#include "core/json_value.h"
#include "settings/settings_store.h"

namespace quorvel::post_process {

namespace {

namespace json = core::json;
using core::CommandFailure;
using core::Invocation;
using settings::AppSettings;
using settings::PostProcessProvider;

PostProcessProvider& provider_of(AppSettings& s, const std::string& id) {
  auto found = std::find_if(s.post_process_providers.begin(), s.post_process_providers.end(),
                            [&id](const PostProcessProvider& p) { return p.id == id; });
  if (found == s.post_process_providers.end()) throw CommandFailure("Provider '" + id + "' not found");
  return *found;
}

json::Json change_base_url(const Invocation& call) {
  const std::string id = call.decode_arg("providerId", json::read_string);
  const std::string base_url = call.decode_arg("baseUrl", json::read_string);
  settings::update_settings(call.app, [&](AppSettings& s) {
    PostProcessProvider& provider = provider_of(s, id);
    if (provider.id != "custom") {
      throw CommandFailure("Provider '" + provider.label + "' does not allow editing the base URL");
    }
    provider.base_url = base_url;
  });
  return nullptr;
}

json::Json change_api_key(const Invocation& call) {
  const std::string id = call.decode_arg("providerId", json::read_string);
  const std::string key = call.decode_arg("apiKey", json::read_string);
  settings::update_settings(call.app, [&](AppSettings& s) {
    provider_of(s, id);
    s.post_process_api_keys[id] = key;
  });
  return nullptr;
}

json::Json change_model(const Invocation& call) {
  const std::string id = call.decode_arg("providerId", json::read_string);
  const std::string model = call.decode_arg("model", json::read_string);
  settings::update_settings(call.app, [&](AppSettings& s) {
    provider_of(s, id);
    s.post_process_models[id] = model;
  });
  return nullptr;
}

json::Json select_provider(const Invocation& call) {
  const std::string id = call.decode_arg("providerId", json::read_string);
  settings::update_settings(call.app, [&](AppSettings& s) {
    provider_of(s, id);
    s.post_process_provider_id = id;
  });
  return nullptr;
}

}  // namespace

void register_provider_commands(core::CommandRegistry& registry) {
  registry.add("change_post_process_base_url_setting", change_base_url);
  registry.add("change_post_process_api_key_setting", change_api_key);
  registry.add("change_post_process_model_setting", change_model);
  registry.add("set_post_process_provider", select_provider);
}

}  // namespace quorvel::post_process
