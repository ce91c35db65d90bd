#include "settings/settings_events.h"

#include "settings/settings_json.h"

namespace quorvel::settings {

bool announce_setting_changed(const core::AppHandle& app, const AppSettings& settings, std::string_view key) {
  auto value = setting_value_json(settings, key);
  if (!value) return false;
  core::json::Json payload = core::json::Json::object();
  payload["setting"] = std::string(key);
  payload["value"] = std::move(*value);
  return app.emit(std::string(kSettingsChangedEvent), std::move(payload));
}

}  // namespace quorvel::settings
