#pragma once

// The "settings-changed" announcement that a settings writer sends to the web pages after its
// save: {"setting": <key>, "value": <new value in the response form>}.

#include <string_view>

#include "core/app_handle.h"
#include "settings/app_settings.h"

namespace quorvel::settings {

inline constexpr std::string_view kSettingsChangedEvent = "settings-changed";

// Emits "settings-changed" for one key of the record; false (and nothing emitted) when the key
// names no setting.
bool announce_setting_changed(const core::AppHandle& app, const AppSettings& settings, std::string_view key);

}  // namespace quorvel::settings
