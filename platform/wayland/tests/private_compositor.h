#pragma once

// A headless sway compositor in a runtime folder of its own, and a private D-Bus session bus, for
// the tests of one process. While the object lives, WAYLAND_DISPLAY, XDG_RUNTIME_DIR and
// DBUS_SESSION_BUS_ADDRESS point at them and DISPLAY is unset. Sway will not run as root, so a
// root test starts it as "nobody".
//
//   PrivateCompositor compositor;
//   QUORVEL_REQUIRE(compositor.start());

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_folder.h"
#include "testing/daemon_process.h"
#include "testing/scoped_environment.h"

namespace quorvel::platform::wayland::testing {

class PrivateCompositor {
 public:
  PrivateCompositor() = default;
  ~PrivateCompositor();
  PrivateCompositor(const PrivateCompositor&) = delete;
  PrivateCompositor& operator=(const PrivateCompositor&) = delete;

  // Why it cannot run here, or none once the compositor and the bus accept clients.
  std::optional<std::string> start();

  const std::string& display() const { return display_; }  // "wayland-1"
  const std::string& bus_address() const { return bus_address_; }
  const std::filesystem::path& runtime_dir() const { return runtime_.path(); }
  // The compositor's screen as a PNG (grim); false when it could not be taken.
  bool screenshot(const std::filesystem::path& png) const;

 private:
  test_support::TempFolder runtime_;
  pid_t sway_ = 0;
  platform::testing::DaemonProcess bus_;
  platform::testing::ScopedEnvironment environment_;
  std::string display_;
  std::string bus_address_;
};

}  // namespace quorvel::platform::wayland::testing
