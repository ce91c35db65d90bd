#pragma once

// Reading the settings record from JSON: an object (exact key names, unknown keys skipped, a
// known key repeated fails) or an array of the values in declaration order. A key that is absent
// takes the value of a new record, except bindings (empty) and chinese_script (as transcribed);
// app_language and install_id are computed afresh.

#include <string_view>

#include "core/json_value.h"
#include "settings/app_settings.h"
#include "settings/parsed.h"
#include "settings/preferred_language.h"

namespace quorvel::settings {

// The error text carries no source position (the value may not come from a text).
Parsed<AppSettings> read_app_settings(const core::json::Value& value, const EnvLookup& env = process_environment());

// Parses and reads a JSON text; the error text ends with the position ("at line 1 column 5").
// Any malformed input gives an error, never an exception.
Parsed<AppSettings> read_app_settings_text(std::string_view text, const EnvLookup& env = process_environment());

}  // namespace quorvel::settings
