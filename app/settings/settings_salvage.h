#pragma once

// Recovering what can be read of a stored record that does not read as a whole.

#include "core/json_value.h"
#include "settings/app_settings.h"
#include "settings/parsed.h"
#include "settings/preferred_language.h"

namespace quorvel::settings {

// Reads a stored value (a document rather than a text) as a record.
Parsed<AppSettings> read_stored_settings(const core::json::Json& stored, const EnvLookup& env);

// Starting from the stored form of a new record, merges the stored members one at a time in
// ascending byte order of their keys, keeping each one only when the whole candidate still
// reads; invalid members are logged and keep their defaults. A value that is not an object gives
// the defaults.
AppSettings salvage_settings(const core::json::Json& stored, const EnvLookup& env);

}  // namespace quorvel::settings
