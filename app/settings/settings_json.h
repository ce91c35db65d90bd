#pragma once

// The two JSON forms of the settings record:
//   stored form  - every key, object members in ascending byte order, floats widened to 64 bits,
//                  provider API keys blanked (the keys live in the secret store);
//   response text - compact text in declaration order, floats in their shortest 32-bit form, the
//                  API keys as the record holds them.
// A float that is not finite and an absent optional value are written as null.

#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.h"
#include "settings/app_settings.h"

namespace quorvel::settings {

core::json::Json settings_to_json_value(const AppSettings& settings);

// Starts {"settings_schema_version":2,"bindings":... and ends ..."install_id":"..."}.
std::string serialize_app_settings(const AppSettings& settings);

// One setting in the response form, or none when the key names no setting.
std::optional<core::json::Json> setting_value_json(const AppSettings& settings, std::string_view key);

}  // namespace quorvel::settings
