#pragma once

// System-wide shortcuts on X11: passive key grabs on the root window of a connection of their own,
// served by one thread that makes the grabs and reads their key events. A shortcut is parsed from
// hotkey text; X cannot tell left from right modifiers, has no fn key and grabs keys, not mouse
// buttons, so such texts are refused. Handlers run through the dispatcher given at open (the
// application's main loop), once per press (key repeat does not repeat it) and once per release.
//
//   auto opened = X11GlobalShortcuts::open("", post_to_main_loop);
//   auto& shortcuts = *std::get<0>(opened);
//   auto parsed = shortcuts.parse("alt+space");
//   shortcuts.register_shortcut(parsed.value(), [](const GlobalShortcut& s, ShortcutState st) { ... });

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "input/keys/hotkey.h"
#include "x11/x11_connection_thread.h"
#include "x11/x11_grab_masks.h"

namespace quorvel::platform::x11 {

struct GlobalShortcut {
  // The hotkey with either-side modifiers.
  kestrin_keys::Hotkey hotkey;
  unsigned x_keycode = 0;
  unsigned mask = 0;
  // Derived from the key code and the modifier mask.
  std::uint32_t id = 0;
  friend bool operator==(const GlobalShortcut&, const GlobalShortcut&) = default;
};

enum class ShortcutState : std::uint8_t { Pressed, Released };

using ShortcutHandler = std::function<void(const GlobalShortcut&, ShortcutState)>;
// Runs a handler call where the owner wants it (its main loop); the default calls it at once on
// the shortcut thread, where a handler must not register or unregister shortcuts.
using ShortcutDispatcher = std::function<void(std::function<void()>)>;

class X11GlobalShortcuts {
 public:
  // The shortcut service on `display_name` (empty: DISPLAY), or why it cannot run.
  static std::variant<std::unique_ptr<X11GlobalShortcuts>, std::string> open(const std::string& display_name,
                                                                             ShortcutDispatcher dispatcher = {});
  ~X11GlobalShortcuts();
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  // The shortcut of a hotkey text, or the reason it cannot be one.
  std::variant<GlobalShortcut, std::string> parse(const std::string& text) const;
  // "Ctrl+Alt+Shift+Super+Space" order.
  static std::string render(const GlobalShortcut& shortcut);

  bool is_registered(const GlobalShortcut& shortcut) const;
  // Grabs the shortcut; an error text when it is registered already or another client holds it.
  std::optional<std::string> register_shortcut(const GlobalShortcut& shortcut, ShortcutHandler handler);
  // Ungrabs it; an error text when it is not registered.
  std::optional<std::string> unregister_shortcut(const GlobalShortcut& shortcut);

 private:
  X11GlobalShortcuts(Display* display, std::unique_ptr<X11ConnectionThread> thread,
                     ShortcutDispatcher dispatcher);

  void handle_key(const XKeyEvent& event, bool press);

  Display* display_;
  std::unique_ptr<X11ConnectionThread> thread_;
  ShortcutDispatcher dispatcher_;
  ModifierMasks masks_;

  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::pair<GlobalShortcut, std::shared_ptr<ShortcutHandler>>> registered_;
  std::map<unsigned, std::uint32_t> pressed_;  // X key code -> id of the shortcut it holds down
};

}  // namespace quorvel::platform::x11
