#pragma once

// GNOME's Wayland session as far as it runs without a person, on a test's session bus: mutter in
// its headless mode (a virtual monitor, its own XWayland), the desktop portal with its GNOME back
// end, a keyboard plugged into the seat (a headless seat has none until a virtual device types),
// and a person's click on the portal's dialogs through the accessibility bus.
//
//   GnomeWaylandSession gnome;
//   QUORVEL_REQUIRE(gnome.start(session.environment()));   // the environment now points at it
//   gnome.answer_dialog("Share", {"Allow remote interaction"}, std::chrono::seconds(60));

#include <chrono>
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

class GnomeWaylandSession {
 public:
  GnomeWaylandSession() = default;
  ~GnomeWaylandSession();
  GnomeWaylandSession(const GnomeWaylandSession&) = delete;
  GnomeWaylandSession& operator=(const GnomeWaylandSession&) = delete;

  // Starts everything on the bus of `environment`'s DBUS_SESSION_BUS_ADDRESS, then points
  // `environment` and this process at it (WAYLAND_DISPLAY, DISPLAY of its XWayland, XAUTHORITY,
  // XDG_RUNTIME_DIR, XDG_SESSION_TYPE "wayland", XDG_CURRENT_DESKTOP "GNOME"; GDK_BACKEND removed,
  // so each program picks as it would on the desktop, and NO_AT_BRIDGE, so each is on the
  // accessibility bus as there). Why it cannot run here, or none.
  std::optional<std::string> start(std::map<std::string, std::string>& environment);

  // How many windows the portal's GNOME back end shows now; -1 when that cannot be told.
  int portal_windows() const;
  // Once the portal's dialog shows, within `limit`, ticks its check boxes named `boxes` and presses
  // `button`; the dialog's title and texts, or none (a failure added) when no such dialog came.
  std::optional<std::string> answer_dialog(const std::string& button, const std::vector<std::string>& boxes,
                                           std::chrono::seconds limit) const;
  // What `application` shows of `texts` on the accessibility bus, as a screen reader reads it
  // (AccessibilityBus::wait_for_texts).
  std::optional<std::string> shown(const std::string& application, const std::vector<std::string>& texts,
                                   std::chrono::seconds limit) const {
    return accessibility_->wait_for_texts(application, texts, limit);
  }
  // Mutter's and the portals' output so far, for failure messages.
  std::string log() const;

 private:
  // `program` with its output in the log `log_name` of the runtime folder.
  std::unique_ptr<shell::RunningProgram> logged(const std::string& program, const std::vector<std::string>& arguments,
                                                const std::string& log_name);

  test_support::TempFolder runtime_;
  std::map<std::string, std::string> environment_;
  std::unique_ptr<shell::RunningProgram> mutter_;
  std::unique_ptr<AccessibilityBus> accessibility_;
  std::unique_ptr<shell::RunningProgram> portal_backend_;
  std::unique_ptr<shell::RunningProgram> portal_;
  platform::testing::DaemonProcess keyboard_;
  platform::testing::ScopedEnvironment process_environment_;
};

}  // namespace quorvel::desktop_dictation
