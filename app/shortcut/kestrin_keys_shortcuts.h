#pragma once

// The keyboard-hook shortcut back end: one manager thread owns the HotkeyManager and the table of
// registered bindings, serves register and unregister requests in the order they were sent, and
// reports every press and release of a registered binding to the event sink (dispatch):
//
//   auto started = KestrinKeysShortcuts::start({.make_source = x11_source_factory},
//                                              [app](auto id, auto hotkey, bool pressed) {
//                                                dispatch_shortcut(app, id, hotkey, pressed);
//                                              });
//   if (!started.shortcuts) fall_back_to_shell(*started.error);
//
// Waiting hotkey events are all delivered before the next request is served; a request waits at
// most `command_wait` behind the event queue. The sink runs on the manager thread, so it must not
// register or unregister through this back end synchronously.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "core/channel.h"
#include "input/keys/hotkey_manager.h"
#include "shortcut/shortcut_backend.h"

namespace quorvel::shortcut {

struct KestrinKeysShortcutsOptions {
  kestrin_keys::RawEventSourceFactory make_source{};
  kestrin_keys::HotkeyManagerOptions manager{};
  std::chrono::milliseconds command_wait{10};
};

class KestrinKeysShortcuts final : public ShortcutBackend {
 public:
  struct Started;
  // Starts the manager thread and waits until its HotkeyManager exists; on failure the thread
  // has ended and the error is the library's text.
  static Started start(KestrinKeysShortcutsOptions options, ShortcutEventSink sink);

  // Shuts the manager thread down and joins it.
  ~KestrinKeysShortcuts() override;
  KestrinKeysShortcuts(const KestrinKeysShortcuts&) = delete;
  KestrinKeysShortcuts& operator=(const KestrinKeysShortcuts&) = delete;

  // Registering a binding that is already registered replaces its earlier hotkey.
  ShortcutError register_binding(const settings::ShortcutBinding& binding) override;
  // Unregistering a binding that is not registered succeeds. A press still held is reported
  // released before the binding is forgotten.
  ShortcutError unregister_binding(const settings::ShortcutBinding& binding) override;
  ShortcutError validate_text(const std::string& text) const override { return validate_kestrin_keys_text(text); }

  struct Register {
    std::string binding_id;
    std::string hotkey;
    core::OneshotSender<ShortcutError> reply;
  };
  struct Unregister {
    std::string binding_id;
    core::OneshotSender<ShortcutError> reply;
  };
  struct Shutdown {};
  using Command = std::variant<Register, Unregister, Shutdown>;

 private:
  KestrinKeysShortcuts(core::Sender<Command> commands, std::thread thread)
      : commands_(std::move(commands)), thread_(std::move(thread)) {}

  std::mutex commands_mutex_;
  core::Sender<Command> commands_;
  std::thread thread_;
};

struct KestrinKeysShortcuts::Started {
  std::shared_ptr<KestrinKeysShortcuts> shortcuts;
  std::optional<std::string> error;
};

}  // namespace quorvel::shortcut
