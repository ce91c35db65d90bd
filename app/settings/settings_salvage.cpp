#include "settings/settings_salvage.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/json_write.h"
#include "settings/defaults.h"
#include "settings/settings_json.h"
#include "settings/settings_log.h"
#include "settings/settings_reader.h"

namespace quorvel::settings {

namespace json = core::json;

Parsed<AppSettings> read_stored_settings(const json::Json& stored, const EnvLookup& env) {
  json::Value value;
  try {
    value = json::parse(json::write(stored));
  } catch (const std::exception& e) {
    return Parsed<AppSettings>::failure(e.what());
  }
  return read_app_settings(value, env);
}

AppSettings salvage_settings(const json::Json& stored, const EnvLookup& env) {
  if (!stored.is_object()) {
    kSettingsLog.warn("Stored settings are not a JSON object; falling back to defaults");
    return get_default_settings(env);
  }
  json::Json candidate = settings_to_json_value(get_default_settings(env));

  std::vector<std::string> keys;
  for (const auto& [key, value] : stored.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  for (const auto& key : keys) {
    std::optional<json::Json> replaced;
    if (candidate.contains(key)) replaced = candidate.at(key);
    candidate[key] = stored.at(key);
    if (read_stored_settings(candidate, env)) continue;
    kSettingsLog.warn("Dropping invalid settings field '{}', keeping its default", key);
    if (replaced) {
      candidate[key] = std::move(*replaced);
    } else {
      candidate.erase(key);
    }
  }

  auto salvaged = read_stored_settings(candidate, env);
  if (salvaged) return std::move(salvaged).value();
  kSettingsLog.warn("Failed to reassemble salvaged settings ({}); falling back to defaults",
                    salvaged.error());
  return get_default_settings(env);
}

}  // namespace quorvel::settings
