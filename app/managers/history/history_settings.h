#pragma once

// Where the history reads its retention settings: a fresh settings record on every pass.

#include <functional>

#include "settings/app_settings.h"
#include "settings/settings_store.h"

namespace quorvel::managers::history {

using SettingsLoader = std::function<settings::AppSettings()>;

// Loads the record from the settings store on every call.
SettingsLoader store_settings_loader(settings::SettingsContext context);

}  // namespace quorvel::managers::history
