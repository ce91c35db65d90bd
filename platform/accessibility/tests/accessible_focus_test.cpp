// The focused application as the accessibility bus tells it, with real programs under a real
// window manager on a private display and bus: xfce4-terminal (a VTE terminal), a GTK text field,
// and a desktop without an accessibility bus.

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "accessibility/accessible_focus.h"
#include "support/temp_folder.h"
#include "testing/command.h"
#include "testing/daemon_process.h"
#include "testing/prerequisites.h"
#include "testing/private_display.h"

namespace quorvel::platform::accessibility {
namespace {

using namespace std::chrono_literals;
using platform::testing::DaemonProcess;
using platform::testing::run_command;

// Bounds a wait for something that must come; reached only when the code under test is broken.
constexpr auto kMustCome = 20s;
constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";

bool eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + kMustCome;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    ::poll(nullptr, 0, 50);
  }
  return ready();
}

class AccessibleFocusTest : public ::testing::Test {
 protected:
  // The display, openbox, and (with `accessibility`) the accessibility bus.
  void start(bool accessibility) {
    QUORVEL_REQUIRE(platform::testing::missing_tools({"openbox", "xfce4-terminal", "xdotool", "gdbus"}));
    QUORVEL_REQUIRE(display_.start({.host_services = false}));
    ASSERT_TRUE(openbox_.start({"sh", "-c", "echo up >&{fd}; exec openbox --sm-disable"}, kMustCome))
        << openbox_.error();
    if (!accessibility) return;
    QUORVEL_REQUIRE(std::filesystem::exists(kLauncher) ? std::nullopt
                                                       : std::optional<std::string>("at-spi2-core is missing"));
    // The launcher leaves the bus it started running when it ends: both end with the script.
    ASSERT_TRUE(bus_.start({"sh", "-c",
                            std::string("echo up >&{fd}; ") + kLauncher +
                                " --launch-immediately & l=$!; "
                                "trap 'kill $(cat /proc/$l/task/$l/children) $l; exit 0' TERM; wait $l"},
                           kMustCome))
        << bus_.error();
    ASSERT_TRUE(run_command({"gdbus", "wait", "--session", "--timeout", "20", "org.a11y.Bus"}).ok());
  }
  // `command` with the accessibility bridge on, as on a desktop.
  void run(DaemonProcess& process, const std::string& command) {
    ASSERT_TRUE(process.start({"sh", "-c", "echo up >&{fd}; exec env -u NO_AT_BRIDGE " + command}, kMustCome))
        << process.error();
  }
  // The focused application once it is `application`.
  std::optional<input::FocusedTarget> focused_once(const std::string& application) {
    std::optional<input::FocusedTarget> target;
    eventually([&] {
      target = focus_.focused();
      return target && target->application == application;
    });
    return target;
  }

  platform::testing::PrivateDisplay display_;
  DaemonProcess openbox_;
  DaemonProcess bus_;
  test_support::TempFolder folder_;
  AccessibleFocus focus_;
};

TEST_F(AccessibleFocusTest, ATerminalIsToldByItsRoleAndItsTextFollowsTheTyping) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  DaemonProcess terminal;
  ASSERT_NO_FATAL_FAILURE(run(terminal, "xfce4-terminal --disable-server -x cat"));
  const auto target = focused_once("xfce4-terminal");
  ASSERT_TRUE(target) << "the terminal was never the focused application";
  EXPECT_EQ(target->application, "xfce4-terminal");
  EXPECT_TRUE(target->terminal);
  ASSERT_TRUE(target->text);
  const auto before = target->text->mark();
  ASSERT_TRUE(before);
  ASSERT_TRUE(run_command({"xdotool", "type", "--delay", "20", "abc"}).ok());
  EXPECT_TRUE(eventually([&] { return target->text->mark() != before; })) << "the typed text did not show";
  terminal.stop();
  EXPECT_EQ(target->text->mark(), std::nullopt) << "the text of a closed window";
}

TEST_F(AccessibleFocusTest, AFieldIsNoTerminal) {
  ASSERT_NO_FATAL_FAILURE(start(true));
  const auto script = folder_.path() / "field.py";
  std::ofstream(script) << "import gi\ngi.require_version('Gtk', '3.0')\nfrom gi.repository import Gtk\n"
                           "w = Gtk.Window(title='field')\nw.add(Gtk.Entry())\nw.show_all()\nGtk.main()\n";
  DaemonProcess field;
  ASSERT_NO_FATAL_FAILURE(run(field, "/usr/bin/python3 " + script.string()));
  const auto target = focused_once("field.py");
  ASSERT_TRUE(target) << "the field was never the focused application";
  EXPECT_FALSE(target->terminal);
  ASSERT_TRUE(target->text);
  EXPECT_EQ(target->text->mark(), (input::TextMark{0, 0}));
}

TEST_F(AccessibleFocusTest, WithoutAnAccessibilityBusNothingIsTold) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  DaemonProcess terminal;
  ASSERT_NO_FATAL_FAILURE(run(terminal, "xfce4-terminal --disable-server -x cat"));
  EXPECT_EQ(focus_.focused(), std::nullopt);
}

}  // namespace
}  // namespace quorvel::platform::accessibility
