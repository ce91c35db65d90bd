#pragma once

// The shell back end in a Wayland session: bindings registered as the desktop portal's global
// shortcuts, each with its hotkey as the keys it prefers. The desktop may show its own dialog to
// confirm or choose the keys, and may bind others; presses and releases (activation and
// deactivation) reach the sink with the keys as the desktop describes them, so hold and toggle
// both work. Where no portal offers global shortcuts, every registration is refused with the
// command to bind in the desktop's keyboard settings instead.
//
//   open_portal_shortcuts(app, desktop.portal);   // at start-up; managed as the shell back end

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "shortcut/shell_shortcuts.h"
#include "wayland/portal/portal_global_shortcuts.h"

namespace quorvel::shortcut {

// The portal's form of a hotkey text ("ctrl+alt+space" -> "CTRL+ALT+space"), or why it has none.
std::variant<std::string, ShortcutError> portal_trigger(const std::string& text);

// The command that does what the binding does, for a key bound in the desktop's keyboard
// settings ("quorvel --toggle-transcription").
std::string binding_command(const std::string& binding_id);

// Where no portal offers global shortcuts: the notice naming the commands to bind instead, and each
// binding's refusal naming its own command.
std::string no_portal_shortcuts_notice();
std::string no_portal_shortcuts_text(const std::string& binding_id);

// Told what keys the desktop bound to each binding it took (none: the person binds them in the
// desktop's settings; the binding counts as registered all the same).
using BoundKeysSink =
    std::function<void(const settings::ShortcutBinding& binding, const platform::wayland::portal::BoundShortcut& keys)>;

class PortalShortcuts final : public ShellShortcutBackend {
 public:
  // `service` null: no portal offers global shortcuts here.
  PortalShortcuts(std::shared_ptr<platform::wayland::portal::PortalGlobalShortcuts> service, ShortcutEventSink sink,
                  BoundKeysSink bound_keys = {});

  // Checked, refused when another binding holds the text, then bound (waiting for the desktop's
  // dialog, if it shows one).
  ShortcutError register_binding(const settings::ShortcutBinding& binding) override;
  ShortcutError unregister_binding(const settings::ShortcutBinding& binding) override;
  ShortcutError validate_text(const std::string& text) const override;

 private:
  std::shared_ptr<platform::wayland::portal::PortalGlobalShortcuts> service_;
  std::shared_ptr<const ShortcutEventSink> sink_;
  BoundKeysSink bound_keys_;
  std::mutex mutex_;
  std::map<std::string, std::string> texts_;  // binding id -> registered text
};

// Manages PortalShortcuts as the shell back end, on the portal of `bus` (null: none) with
// dispatch_shortcut as its sink, noting the bindings the desktop left without keys among the
// shortcut clashes; the reason when no portal offers global shortcuts (the back end is managed all
// the same, and refuses registrations; a SystemShortcutsNotice is managed with it).
std::optional<std::string> open_portal_shortcuts(const core::AppHandle& app,
                                                 std::shared_ptr<platform::wayland::portal::PortalBus> bus,
                                                 platform::wayland::portal::GlobalShortcutsTimings timings = {});

}  // namespace quorvel::shortcut
