#pragma once

// A private X display (Xvfb) and D-Bus session bus for one test. While the object lives, DISPLAY
// and DBUS_SESSION_BUS_ADDRESS point at them; GDK_BACKEND is x11, accessibility is off.
//
//   PrivateDisplay display;
//   QUORVEL_REQUIRE(display.start({.screens = {"1280x800x24", "1280x800x24"}, .xinerama = true}));

#include <optional>
#include <string>
#include <vector>

#include "testing/daemon_process.h"
#include "testing/scoped_environment.h"
#include "testing/xvfb_display.h"

namespace quorvel::platform::testing {

struct DisplayOptions {
  // One "WIDTHxHEIGHTxDEPTH" per screen.
  std::vector<std::string> screens{"1280x800x24"};
  // Joins the screens into one display with a monitor each.
  bool xinerama = false;
  // Whether a held key repeats its press. A key that xdotool presses is held as long as the
  // machine's load stretches the press, so a test that types exact text turns repeating off.
  bool key_repeat = true;
  bool session_bus = true;
  // Whether the bus starts the services installed on this machine when asked for their names
  // (its keyring daemon, portals, dconf), which run in this process's home.
  bool host_services = true;
};

class PrivateDisplay {
 public:
  PrivateDisplay() = default;
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // Why it cannot run here, or none once the display (and bus) accept clients.
  std::optional<std::string> start(const DisplayOptions& options = {});

  const std::string& display() const { return display_; }      // ":N"
  const std::string& bus_address() const { return bus_address_; }

 private:
  XvfbDisplay x_server_;
  DaemonProcess bus_;
  ScopedEnvironment environment_;
  std::string display_;
  std::string bus_address_;
};

}  // namespace quorvel::platform::testing
