#include "settings/settings_events.h"

#include "settings/settings_json.h"

namespace quorvel::settings {

bool announce_setting_changed(EventEmitter& events, const AppSettings& settings, std::string_view key) {
  auto value = setting_value_json(settings, key);
  if (!value) return false;
  core::json::Json payload = core::json::Json::object();
  payload["setting"] = std::string(key);
  payload["value"] = std::move(*value);
  events.emit(kSettingsChangedEvent, payload);
  return true;
}

}  // namespace quorvel::settings
