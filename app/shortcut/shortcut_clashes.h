#pragma once

// The bindings a back end refused to register (a combination the desktop or another program
// already holds), each with the back end's reason, kept for the window's banner, the tray and the
// settings page until the binding is registered; and those the desktop took without keys (Plasma
// leaves them to System Settings), kept until the desktop gives them keys. Every change emits "shortcut-clashes-changed"
// (no payload: the pages ask get_shortcut_clashes) and calls the change callback (the tray).
//
//   app.manage(std::make_shared<ShortcutClashes>([app] { sync_tray_state(app); }));
//   note_refused_binding(app, binding, *error);     // nothing happens without a managed list
//   note_registered_binding(app, "transcribe");
//   note_keys_left_to_desktop(app, binding, "quorvel_transcribe", "quorvel --toggle-transcription");

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/json_value.h"
#include "settings/app_settings.h"

namespace quorvel::shortcut {

enum class ClashKind {
  Refused,            // the back end refused the combination
  KeysLeftToDesktop,  // the desktop took the binding without keys: the person binds them there
};

struct ShortcutClash {
  std::string binding_id;
  std::string shortcut;  // the refused hotkey text (the preferred one, for KeysLeftToDesktop)
  std::string reason;
  ClashKind kind = ClashKind::Refused;
  // KeysLeftToDesktop: the binding's entry in the desktop's shortcut settings, and the command
  // that a key bound in the desktop's keyboard settings can run instead.
  std::string desktop_entry{};
  std::string command{};
  bool operator==(const ShortcutClash&) const = default;
};

class ShortcutClashes {
 public:
  explicit ShortcutClashes(std::function<void()> changed = {}) : changed_(std::move(changed)) {}

  // Each answers whether the list changed. A binding has at most one entry, its latest refusal.
  bool refused(ShortcutClash clash);
  // Clears the binding's entry of that kind.
  bool cleared(const std::string& binding_id, ClashKind kind);
  bool registered(const std::string& binding_id) { return cleared(binding_id, ClashKind::Refused); }
  std::vector<ShortcutClash> list() const;
  void notify_changed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ShortcutClash> clashes_;
  std::function<void()> changed_;
};

core::json::Json clashes_json(const std::vector<ShortcutClash>& clashes);

void note_refused_binding(const core::AppHandle& app, const settings::ShortcutBinding& binding,
                          const std::string& reason);
void note_registered_binding(const core::AppHandle& app, const std::string& binding_id);
void note_keys_left_to_desktop(const core::AppHandle& app, const settings::ShortcutBinding& binding,
                               const std::string& desktop_entry, const std::string& command);
void note_keys_given_by_desktop(const core::AppHandle& app, const std::string& binding_id);
// A hotkey text as Linux desktops name it: "option+space" is "Alt+Space".
std::string shortcut_label(const std::string& text);

// The managed list, or an empty one.
std::vector<ShortcutClash> shortcut_clashes(const core::AppHandle& app);

}  // namespace quorvel::shortcut
