#pragma once

// The test portal (fake_portal.py) on the session bus of the environment: the desktop portal's
// global shortcuts and remote desktop, with a control interface through which a test presses
// shortcuts, holds and answers the portal's dialogs and reads what was sent.
//
//   TestPortal portal;
//   QUORVEL_REQUIRE(portal.start());
//   portal.control("HoldDialogs", {"true"});

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/daemon_process.h"

namespace quorvel::platform::wayland::testing {

class TestPortal {
 public:
  // Why it did not start, or none once it owns the portal's name.
  std::optional<std::string> start();
  // Calls a method of the control interface; its reply printed by gdbus, or none on failure.
  std::optional<std::string> control(const std::string& method, const std::vector<std::string>& arguments = {});
  void stop() { process_.stop(); }

 private:
  platform::testing::DaemonProcess process_;
};

// Writes into `folder` the D-Bus service file through which a bus that reads that folder starts
// the test portal at the first call to the portal's name; with `stalling`, one whose program
// never takes the name. False when it cannot be written.
bool write_portal_service_file(const std::filesystem::path& folder, bool stalling = false);

}  // namespace quorvel::platform::wayland::testing
