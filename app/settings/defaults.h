#pragma once

// The record of a new installation.

#include "settings/app_settings.h"
#include "settings/preferred_language.h"

namespace quorvel::settings {

// The table's values, with app_language and chinese_script from the preferred locale and a fresh
// install_id.
AppSettings get_default_settings(const EnvLookup& env = process_environment());

}  // namespace quorvel::settings
