#pragma once

// Global shortcuts through the desktop portal's GlobalShortcuts interface (KDE Plasma, GNOME from
// the version that has it): each shortcut is bound in a portal session of its own, so that it can
// be released alone by closing that session. Binding shows the portal's own dialog when the
// desktop asks the user to confirm or choose the keys; the desktop may bind other keys than the
// ones we prefer, or none, and says which. The session brings the shortcut as well, which Plasma
// 5.27's portal binds with the preferred keys; BindShortcuts is asked only when the session did
// not bind it. Activation and deactivation (press and release) reach the
// shortcut's handler on the portal bus's thread.
//
//   auto shortcuts = std::get<0>(PortalGlobalShortcuts::open(bus));
//   shortcuts->bind("transcribe", "Start or stop a dictation", "CTRL+ALT+space",
//                   [](bool pressed, const std::string& trigger) { ... });

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "wayland/portal/portal_bus.h"

namespace quorvel::platform::wayland::portal {

inline constexpr const char* kGlobalShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

struct GlobalShortcutsTimings {
  // The user may take this long over the portal's dialog.
  std::chrono::milliseconds answer_limit{std::chrono::minutes(2)};
};

struct BoundShortcut {
  // The keys as the desktop describes them; empty when the desktop took the shortcut without
  // keys (it stays bound, and fires once the person gives it keys in the desktop's settings).
  std::string trigger;
  // The name of the shortcut's entry in the desktop's settings (Plasma's System Settings →
  // Shortcuts), the same in every run.
  std::string desktop_entry;
};

class PortalGlobalShortcuts {
 public:
  // `pressed`: activation (true) or deactivation; `trigger`: the keys as the desktop describes them.
  using Handler = std::function<void(bool pressed, const std::string& trigger)>;

  // Why it cannot be: no portal, or one without global shortcuts.
  static std::variant<std::shared_ptr<PortalGlobalShortcuts>, std::string> open(std::shared_ptr<PortalBus> bus,
                                                                               GlobalShortcutsTimings timings = {});
  ~PortalGlobalShortcuts();
  PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
  PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

  // Binds `id` with the keys `preferred_trigger` (the portal's form, "CTRL+ALT+space"); the keys
  // the desktop bound (none: see BoundShortcut), or why it did not (the user declined, the
  // portal failed).
  std::variant<BoundShortcut, std::string> bind(const std::string& id, const std::string& description,
                                              const std::string& preferred_trigger, Handler handler);
  // Releases `id`; false when it was not bound.
  bool unbind(const std::string& id);
  bool is_bound(const std::string& id) const;

 private:
  PortalGlobalShortcuts(std::shared_ptr<PortalBus> bus, GlobalShortcutsTimings timings);
  void deliver(GVariant* parameters, bool pressed);

  struct Binding {
    std::string session;
    std::string trigger;
    std::shared_ptr<Handler> handler;
  };

  std::shared_ptr<PortalBus> bus_;
  GlobalShortcutsTimings timings_;
  unsigned activated_ = 0;
  unsigned deactivated_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Binding> bound_;  // by shortcut id
};

}  // namespace quorvel::platform::wayland::portal
