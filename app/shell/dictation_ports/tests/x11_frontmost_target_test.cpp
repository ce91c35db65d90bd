// Before Xlib, whose macros (None, Status, Bool) clash with names in them.
#include "shell/dictation_ports/desktop_dictation_ports.h"

#include <gtest/gtest.h>

#include "testing/xvfb_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorvel::shell::dictation_ports {
namespace {

// The test plays the window manager: it announces the active window on the root window.
TEST(X11FrontmostTarget, TheActiveWindowsClassAndProcessBecomeTheTarget) {
  platform::testing::XvfbDisplay xvfb;
  QUORVEL_START_XVFB_OR_SKIP(xvfb);
  Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);
  const auto make_window = [&](const char* instance, const char* klass, std::optional<long> pid) {
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(klass)};
    XSetClassHint(display, window, &hint);
    if (pid) {
      long value = *pid;
      XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
    }
    return window;
  };
  const auto announce_active = [&](long window) {
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(&window), 1);
    XSync(display, False);
  };

  const Window editor = make_window("gedit", "Gedit", 4242);
  const Window anonymous = make_window("panel", "Panel", std::nullopt);
  const struct {
    long active;
    std::optional<orvana::DictationTarget> expected;
  } cases[] = {
      {static_cast<long>(editor), orvana::DictationTarget{.name = "gedit", .bundle_id = "Gedit", .pid = 4242}},
      // No process id: the window itself (it names no client leader) stands in, as an id below zero.
      {static_cast<long>(anonymous), orvana::DictationTarget{.name = "panel", .bundle_id = "Panel",
                                                             .pid = -static_cast<std::int32_t>(anonymous & 0x1FFFFFFF)}},
      {0, std::nullopt},
  };
  for (const auto& c : cases) {
    announce_active(c.active);
    EXPECT_EQ(x11_frontmost_target(xvfb.name()), c.expected) << c.active;
  }
  XCloseDisplay(display);
  EXPECT_FALSE(x11_frontmost_target(":9999")) << "an unreachable display";
}

}  // namespace
}  // namespace quorvel::shell::dictation_ports
