#pragma once

// A global-shortcut back end as the rest of the application uses it: one binding registered or
// unregistered at a time, answering only when the back end has done it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "settings/enums.h"

namespace quorvel::shortcut {

// The failure text; nothing on success.
using ShortcutError = std::optional<std::string>;

// Where a back end reports a press or release of a registered binding (dispatch, in the app).
using ShortcutEventSink = std::function<void(std::string_view binding_id, std::string_view shortcut, bool pressed)>;

class ShortcutBackend {
 public:
  virtual ~ShortcutBackend() = default;
  // Only the binding's id and current_binding are read.
  virtual ShortcutError register_binding(const settings::ShortcutBinding& binding) = 0;
  virtual ShortcutError unregister_binding(const settings::ShortcutBinding& binding) = 0;
  // Why this back end cannot take the hotkey text, or nothing.
  virtual ShortcutError validate_text(const std::string& text) const = 0;
};

// The keyboard hook's check: not blank, and readable as a hotkey.
ShortcutError validate_kestrin_keys_text(const std::string& text);

// Both back ends, chosen by the keyboard_implementation setting.
struct ShortcutBackends {
  std::shared_ptr<ShortcutBackend> kestrin_keys;
  std::shared_ptr<ShortcutBackend> shell;

  ShortcutBackend& select(settings::KeyboardImplementation implementation) const {
    return implementation == settings::KeyboardImplementation::KestrinKeys ? *kestrin_keys : *shell;
  }
};

}  // namespace quorvel::shortcut
