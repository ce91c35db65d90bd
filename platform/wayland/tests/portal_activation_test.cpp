// The desktop portal as a login may find it: not running until something calls it, when the bus
// starts it from its service file (D-Bus activation).

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "test_portal.h"
#include "testing/daemon_process.h"
#include "testing/prerequisites.h"
#include "wayland/portal/portal_bus.h"
#include "wayland/portal/portal_global_shortcuts.h"
#include "wayland/portal/portal_remote_keyboard.h"

namespace quorvel::platform::wayland::portal {
namespace {

using namespace std::chrono_literals;

// The bus waits this long for a started service to take its name: longer than any bound here.
constexpr const char* kServiceStartLimitMs = "60000";

class PortalActivationTest : public ::testing::Test {
 protected:
  // A session bus whose only service is the test portal's service file; its address.
  std::optional<std::string> start_bus(bool stalling) {
    if (!testing::write_portal_service_file(services_.path(), stalling)) return std::nullopt;
    const auto config = services_.path() / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                             "<servicedir>"
                          << services_.path().string() << "</servicedir><limit name=\"service_start_timeout\">"
                          << kServiceStartLimitMs
                          << "</limit><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    return bus_.start({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                       "--print-address={fd}"},
                      30s);
  }

  test_support::TempFolder services_;
  platform::testing::DaemonProcess bus_;
};

TEST_F(PortalActivationTest, APortalNotYetRunningIsStartedByTheFirstCall) {
  QUORVEL_REQUIRE(platform::testing::missing_tools({"dbus-daemon"}));
  const auto address = start_bus(false);
  ASSERT_TRUE(address) << bus_.error();
  auto opened = PortalBus::open(*address);
  ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
  auto bus = std::get<0>(opened);

  auto shortcuts = PortalGlobalShortcuts::open(bus);
  ASSERT_EQ(shortcuts.index(), 0u) << std::get<1>(shortcuts);
  auto keyboard = PortalRemoteKeyboard::open(bus);
  ASSERT_EQ(keyboard.index(), 0u) << std::get<1>(keyboard);
  EXPECT_EQ(std::get<0>(keyboard)->click(PortalRemoteKeyboard::kV), std::nullopt);
}

TEST_F(PortalActivationTest, APortalThatDoesNotComeUpCostsTheCallsBoundOnly) {
  QUORVEL_REQUIRE(platform::testing::missing_tools({"dbus-daemon"}));
  const auto address = start_bus(true);
  ASSERT_TRUE(address) << bus_.error();
  auto bus = std::get<0>(PortalBus::open(*address, 300ms));

  const auto asked = std::chrono::steady_clock::now();
  auto shortcuts = PortalGlobalShortcuts::open(bus);
  ASSERT_EQ(shortcuts.index(), 1u);
  EXPECT_EQ(std::get<std::string>(shortcuts), "the desktop portal offers no global shortcuts");
  // Far below the bus's own wait for the service, which alone would end the call otherwise.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
}

}  // namespace
}  // namespace quorvel::platform::wayland::portal
