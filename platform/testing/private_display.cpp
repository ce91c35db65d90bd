#include "testing/private_display.h"

#include <chrono>

#include "testing/prerequisites.h"

namespace quorvel::platform::testing {

namespace {
// How long the bus may take to come up on a loaded machine before the test fails.
constexpr std::chrono::seconds kBusStartLimit{30};
}  // namespace

PrivateDisplay::~PrivateDisplay() {
  bus_.stop();
  x_server_.stop();
}

std::optional<std::string> PrivateDisplay::start(const DisplayOptions& options) {
  if (options.session_bus) {
    if (auto missing = missing_tools({"dbus-daemon"})) return missing;
  }
  std::vector<std::string> extra;
  if (options.xinerama) extra.push_back("+xinerama");
  if (!options.key_repeat) extra.push_back("-r");
  if (auto failure = x_server_.start_screens(options.screens, extra)) return failure;
  display_ = x_server_.name();
  environment_.set("DISPLAY", display_);
  environment_.set("GDK_BACKEND", "x11");
  environment_.set("NO_AT_BRIDGE", "1");
  environment_.unset("WAYLAND_DISPLAY");

  if (options.session_bus) {
    const std::string config =
        options.host_services ? "--session" : "--config-file=" QUORVEL_BUS_WITHOUT_SERVICES_CONFIG;
    auto address = bus_.start({"dbus-daemon", config, "--nofork", "--nopidfile", "--print-address={fd}"}, kBusStartLimit);
    if (!address) return bus_.error();
    bus_address_ = *address;
    environment_.set("DBUS_SESSION_BUS_ADDRESS", bus_address_);
  }
  return std::nullopt;
}

}  // namespace quorvel::platform::testing
