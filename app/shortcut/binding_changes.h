#pragma once

// Changing the hotkey of one binding, putting it back to its default, and taking every binding
// off the active back end while the pages capture a new hotkey. A change is applied to the back
// end first and stored only once the back end took it; a rejected text registers the previous
// hotkey again.
//
//   auto response = apply_binding_change(app, "transcribe", "ctrl+shift+d");
//
// Request errors (blank text, a text the back end cannot read) are thrown as
// core::CommandFailure; a refused registration is a response with success false.

#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/json_value.h"
#include "settings/app_settings.h"
#include "settings/enums.h"
#include "shortcut/shortcut_backend.h"

namespace quorvel::shortcut {

struct BindingResponse {
  bool success = false;
  std::optional<settings::ShortcutBinding> binding;
  std::optional<std::string> error;
};

core::json::Json binding_json(const settings::ShortcutBinding& binding);
core::json::Json to_json(const BindingResponse& response);

// Needs managed ShortcutServices, SettingsContext and SecureInputState.
BindingResponse apply_binding_change(const core::AppHandle& app, const std::string& id, const std::string& text);
// Back to this version's default; where that combination is not free, to the first free one
// that change_to_free_binding finds.
BindingResponse reset_binding(const core::AppHandle& app, const std::string& id);
// Tries a short list of combinations (the default first), skipping those other bindings use, and
// keeps the first the back end registers; success false with the last refusal when none is free.
BindingResponse change_to_free_binding(const core::AppHandle& app, const std::string& id);

// The check of a text for a back end: the keyboard hook's parser, or the system-shortcut rules.
ShortcutError validate_binding_text(const core::AppHandle& app, const std::string& text,
                                    settings::KeyboardImplementation implementation);

// Every binding but "cancel" off the active back end, and back (without
// "transcribe_with_post_process" while post-processing is off). Failures are logged.
void suspend_all_shortcuts(const core::AppHandle& app);
void resume_all_shortcuts(const core::AppHandle& app);

}  // namespace quorvel::shortcut
