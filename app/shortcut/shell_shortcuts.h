#pragma once

// The shell back end: bindings registered as system shortcuts through the platform's
// global-shortcut service: X key grabs here, the desktop portal's shortcuts in a Wayland session
// (portal_shortcuts.h). Managed as a ShellShortcutBackend. On X11 the service is X key grabs. Its events arrive on the thread its dispatcher chooses (the
// main loop) and reach the sink with the shortcut in the service's own text form ("Alt+Space").
//
//   auto opened = open_shell_shortcuts(app, "");     // at start-up; managed as state
//   register_shell_shortcut(app, binding);            // anywhere
//   init_shell_shortcuts(app);                        // the start-up bindings
//
// System shortcuts cannot use the fn key and need a key besides their modifiers, so texts are
// checked before they are registered.

#include <memory>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "shortcut/shortcut_backend.h"
#include "x11/x11_global_shortcuts.h"

namespace quorvel::shortcut {

// The managed shell back end, whichever service it is built on.
class ShellShortcutBackend : public ShortcutBackend {};

class ShellShortcuts final : public ShellShortcutBackend {
 public:
  ShellShortcuts(std::shared_ptr<platform::x11::X11GlobalShortcuts> service, ShortcutEventSink sink);

  // Checked, then refused when the shortcut is registered already (by any binding).
  ShortcutError register_binding(const settings::ShortcutBinding& binding) override;
  // No check that the binding was registered: the service's answer is returned.
  ShortcutError unregister_binding(const settings::ShortcutBinding& binding) override;

  // The check of a text before registration.
  ShortcutError validate_text(const std::string& text) const override;

 private:
  std::shared_ptr<platform::x11::X11GlobalShortcuts> service_;
  std::shared_ptr<const ShortcutEventSink> sink_;
};

// Opens the service on `display_name` (empty: DISPLAY) with the main loop as its dispatcher and
// dispatch_shortcut as its sink, and manages the back end; the reason when it cannot be opened.
std::optional<std::string> open_shell_shortcuts(const core::AppHandle& app, const std::string& display_name);

// Through the managed ShellShortcutBackend (it must be managed).
ShortcutError register_shell_shortcut(const core::AppHandle& app, const settings::ShortcutBinding& binding);
ShortcutError unregister_shell_shortcut(const core::AppHandle& app, const settings::ShortcutBinding& binding);
// Registers the start-up bindings; failures are logged.
void init_shell_shortcuts(const core::AppHandle& app);

}  // namespace quorvel::shortcut
