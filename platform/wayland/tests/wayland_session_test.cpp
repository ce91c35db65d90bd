// Which session the start-up takes for a Wayland one, and what it registers there.

#include <gtest/gtest.h>

#include "core/app_handle.h"
#include "input/paste/paste_facilities.h"
#include "testing/prerequisites.h"
#include "wayland/wayland_desktop.h"
#include "wayland/wayland_raw_event_source.h"
#include "wayland/wayland_toplevels.h"
#include "wayland/wayland_virtual_keyboard.h"
#include "wayland_test_support.h"

namespace quorvel::platform::wayland {
namespace {

TEST(WaylandSessionTest, AWaylandSessionNeedsACompositorAndNoX11SessionType) {
  struct Case {
    const char* wayland_display;
    const char* session_type;
    bool wayland;
  };
  const Case cases[] = {
      {"wayland-0", "wayland", true}, {"wayland-0", nullptr, true},  {"wayland-0", "tty", true},
      {"wayland-0", "x11", false},    {"", "wayland", false},        {nullptr, "wayland", false},
      {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_wayland_session(c.wayland_display, c.session_type), c.wayland)
        << (c.wayland_display ? c.wayland_display : "(unset)") << " / " << (c.session_type ? c.session_type : "(unset)");
  }
}

TEST(WaylandSessionTest, TheKeyboardHookCannotOpenSoSystemShortcutsTakeOver) {
  WaylandRawEventSource source;
  struct Silent final : kestrin_keys::RawEventHandler {
    kestrin_keys::TapVerdict handle(const kestrin_keys::RawEvent&) override { return kestrin_keys::TapVerdict::Pass; }
  } handler;
  EXPECT_EQ(source.open(handler, nullptr), std::string(WaylandRawEventSource::kRefusal));
}

TEST(WaylandSessionTest, StartUpOnSwayTakesItsClipboardKeyboardAndWindows) {
  QUORVEL_REQUIRE(testing::shared_compositor_failure());
  core::AppHandle app = core::AppHandle::create({});
  auto opened = open_wayland_desktop(app, "", "");
  ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
  const auto desktop = std::get<0>(opened);
  EXPECT_EQ(app.try_state<WaylandDesktop>(), desktop);
  EXPECT_TRUE(desktop->portal) << "the private bus is reached";
  ASSERT_TRUE(desktop->toplevels) << "sway announces its windows";

  EXPECT_EQ(install_wayland_paste_facilities(app, *desktop), std::nullopt);
  ASSERT_TRUE(app.try_state<input::PasteFacilities>());
  EXPECT_EQ(initialize_wayland_keyboard_input(app, *desktop), std::nullopt);
  const auto input = app.try_state<input::KeyboardInputState>();
  ASSERT_TRUE(input);
  EXPECT_TRUE(dynamic_cast<WaylandVirtualKeyboard*>(input->keyboard.get())) << "sway's virtual keyboard comes first";
  install_wayland_workspace(app, *desktop);
  EXPECT_EQ(app.try_state<input::ApplicationWorkspace>().get(), desktop->toplevels.get());
  app.shutdown();
}

TEST(WaylandSessionTest, AnUnreachableCompositorRegistersNothing) {
  core::AppHandle app = core::AppHandle::create({});
  auto opened = open_wayland_desktop(app, "no-such-wayland-display", "");
  ASSERT_EQ(opened.index(), 1u);
  EXPECT_NE(std::get<1>(opened).find("Cannot connect to the Wayland compositor no-such-wayland-display"),
            std::string::npos);
  EXPECT_FALSE(app.try_state<WaylandDesktop>());
}

}  // namespace
}  // namespace quorvel::platform::wayland
