#include "testing/private_display.h"

#include <chrono>

#include "testing/prerequisites.h"

namespace quorvel::platform::testing {

namespace {
// How long a daemon may take to come up on a loaded machine before the test fails.
constexpr std::chrono::seconds kStartLimit{30};
}  // namespace

PrivateDisplay::~PrivateDisplay() {
  bus_.stop();
  x_server_.stop();
}

std::optional<std::string> PrivateDisplay::start(const DisplayOptions& options) {
  std::vector<std::string> tools{"Xvfb"};
  if (options.session_bus) tools.push_back("dbus-daemon");
  if (auto missing = missing_tools(tools)) return missing;

  std::vector<std::string> argv{"Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-noreset"};
  for (std::size_t i = 0; i < options.screens.size(); ++i) {
    argv.insert(argv.end(), {"-screen", std::to_string(i), options.screens[i]});
  }
  if (options.xinerama) argv.push_back("+xinerama");
  auto number = x_server_.start(argv, kStartLimit);
  if (!number) return x_server_.error();
  display_ = ":" + *number;
  environment_.set("DISPLAY", display_);
  environment_.set("GDK_BACKEND", "x11");
  environment_.set("NO_AT_BRIDGE", "1");
  environment_.unset("WAYLAND_DISPLAY");

  if (options.session_bus) {
    auto address = bus_.start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"},
                              kStartLimit);
    if (!address) return bus_.error();
    bus_address_ = *address;
    environment_.set("DBUS_SESSION_BUS_ADDRESS", bus_address_);
  }
  return std::nullopt;
}

}  // namespace quorvel::platform::testing
