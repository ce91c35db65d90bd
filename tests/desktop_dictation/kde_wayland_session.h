#pragma once

// KDE Plasma's Wayland session as far as it runs without a person, on a test's session bus: KWin
// on a virtual output with its XWayland (and the global-shortcut service it holds), the desktop
// portal with only its KDE back end, and a keyboard plugged into the seat (a virtual seat has none
// until a client types: a remote-desktop session of the person's own through the portal, which
// KWin serves with its fake input). What the portal's KDE back end opens (System Settings' pages)
// is recorded instead of shown.
//
//   KdeWaylandSession kde;
//   QUORVEL_REQUIRE(kde.start(session.environment()));   // the environment now points at it
//   kde.opened();                                         // the pages the portal opened

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accessibility_bus.h"
#include "shell/tests/running_program.h"
#include "support/temp_folder.h"
#include "testing/daemon_process.h"
#include "testing/scoped_environment.h"

namespace quorvel::desktop_dictation {

class KdeWaylandSession {
 public:
  KdeWaylandSession() = default;
  ~KdeWaylandSession();
  KdeWaylandSession(const KdeWaylandSession&) = delete;
  KdeWaylandSession& operator=(const KdeWaylandSession&) = delete;

  // Starts everything on the bus of `environment`'s DBUS_SESSION_BUS_ADDRESS with `environment`'s
  // HOME (KWin keeps its shortcuts in its configuration there), then points `environment` and this
  // process at it (WAYLAND_DISPLAY, DISPLAY of its XWayland, XDG_RUNTIME_DIR, XDG_SESSION_TYPE
  // "wayland", XDG_CURRENT_DESKTOP "KDE"; GDK_BACKEND removed). Why it cannot run here, or none.
  std::optional<std::string> start(std::map<std::string, std::string>& environment);

  // Makes the window titled `title` the active one, as a person's click would; false (a failure
  // added) when KWin did not take the script.
  bool activate(const std::string& title) const;
  // The addresses the portal's KDE back end opened (System Settings' pages), one a line.
  std::string opened() const;
  // KWin's and the portals' output so far, for failure messages.
  std::string log() const;
  // The accessibility bus the session's programs use.
  const AccessibilityBus& accessibility() const { return *accessibility_; }
  // How KWin runs here: the installed binary, or a copy without its file capability.
  const std::string& kwin() const { return kwin_; }

 private:
  test_support::TempFolder runtime_;
  std::string kwin_;
  std::map<std::string, std::string> environment_;
  std::unique_ptr<shell::RunningProgram> kwin_process_;
  std::unique_ptr<AccessibilityBus> accessibility_;
  std::unique_ptr<shell::RunningProgram> portal_backend_;
  std::unique_ptr<shell::RunningProgram> portal_;
  platform::testing::DaemonProcess keyboard_;
  platform::testing::ScopedEnvironment process_environment_;
};

}  // namespace quorvel::desktop_dictation
