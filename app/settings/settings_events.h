#pragma once

// The "settings-changed" announcement that a settings writer sends to the web pages after its
// save: {"setting": <key>, "value": <new value in the response form>}.

#include <string_view>

#include "core/json_value.h"
#include "settings/app_settings.h"

namespace quorvel::settings {

inline constexpr std::string_view kSettingsChangedEvent = "settings-changed";

// Where events to the web pages go.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(std::string_view event, const core::json::Json& payload) = 0;
};

// Emits "settings-changed" for one key of the record; false (and nothing emitted) when the key
// names no setting.
bool announce_setting_changed(EventEmitter& events, const AppSettings& settings, std::string_view key);

}  // namespace quorvel::settings
