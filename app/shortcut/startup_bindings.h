#pragma once

// The bindings a back end registers when it starts: each binding of the default table, as the
// user stored it or else its default, except "cancel" (registered only while a dictation runs)
// and "transcribe_with_post_process" unless post-processing is on. Ids that only the stored
// settings know are not registered.
//
//   register_startup_bindings(app, *kestrin_keys, "kestrin-keys shortcut");

#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "settings/app_settings.h"
#include "shortcut/shortcut_backend.h"

namespace quorvel::shortcut {

std::vector<settings::ShortcutBinding> startup_bindings(const settings::BindingMap& defaults,
                                                        const settings::AppSettings& current);

// Registers them in the default table's order; a failure is logged at error level as
// "Failed to register {what} {id} during init: {error}", noted as a shortcut clash, and the others
// are still registered. Needs a registered SettingsContext.
void register_startup_bindings(const core::AppHandle& app, ShortcutBackend& backend, std::string_view what);

}  // namespace quorvel::shortcut
