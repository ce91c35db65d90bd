#pragma once

// The changes that loading makes to a record read from the store. Each returns whether it
// changed the record (then the record is written back).

#include "core/json_value.h"
#include "settings/app_settings.h"

namespace quorvel::settings {

// The one-time migrations of records written by older versions. They look at the stored value
// itself (`stored`), never at the record, to tell whether a key was present.
bool apply_settings_migrations(AppSettings& settings, const core::json::Json& stored);

// Whether the stored value lacks install_id or app_language, which are then computed afresh by
// every read until the record is written back.
bool lacks_computed_keys(const core::json::Json& stored);

// Adds every default binding whose id is missing; bindings present are never changed.
bool add_missing_bindings(AppSettings& settings);

// Completes the providers and their two maps from the built-in presets.
bool reconcile_post_process_providers(AppSettings& settings);

}  // namespace quorvel::settings
