// gtest first: Xlib defines None as a macro.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "x11/x11_frontmost_window.h"

#include "testing/xvfb_display.h"

namespace quorvel::platform::x11 {
namespace {

using quorvel::platform::testing::XvfbDisplay;

// Plays the window manager: announces windows as active on the root window.
class FrontmostWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_START_XVFB_OR_SKIP(xvfb_);
    display_ = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  Window make_window(const char* instance, const char* klass, std::optional<long> pid) {
    Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
    if (instance || klass) {
      XClassHint hint{const_cast<char*>(instance), const_cast<char*>(klass)};
      XSetClassHint(display_, window, &hint);
    }
    if (pid) {
      long value = *pid;
      XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
    }
    return window;
  }

  void announce_active(long window) {
    XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&window), 1);
    XSync(display_, False);
  }

  XvfbDisplay xvfb_;
  Display* display_ = nullptr;
};

TEST_F(FrontmostWindowTest, ReadsTheActiveWindowsClassAndProcess) {
  EXPECT_FALSE(frontmost_application(xvfb_.name())) << "no window manager has announced a window yet";

  const Window editor = make_window("gedit", "Gedit", 4242);
  const Window bare = make_window(nullptr, nullptr, std::nullopt);
  const struct {
    long active;
    std::optional<FrontmostApplication> expected;
  } cases[] = {
      {static_cast<long>(editor), FrontmostApplication{"gedit", "Gedit", 4242, editor}},
      {static_cast<long>(bare), FrontmostApplication{"", "", 0, bare}},
      {None, std::nullopt},
      {static_cast<long>(editor + 1000), std::nullopt},  // a window that does not exist
  };
  for (const auto& c : cases) {
    announce_active(c.active);
    EXPECT_EQ(frontmost_application(xvfb_.name()), c.expected) << c.active;
  }
  // A window that is destroyed while still announced.
  announce_active(static_cast<long>(editor));
  XDestroyWindow(display_, editor);
  XSync(display_, False);
  EXPECT_FALSE(frontmost_application(xvfb_.name()));
}

TEST_F(FrontmostWindowTest, AWindowWithoutProcessIdIsNamedByItsClientLeader) {
  const Window leader = make_window(nullptr, nullptr, std::nullopt);
  const Window dialog = make_window("wish", "Wish", std::nullopt);
  long value = static_cast<long>(leader);
  XChangeProperty(display_, dialog, XInternAtom(display_, "WM_CLIENT_LEADER", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
  announce_active(static_cast<long>(dialog));
  const auto front = frontmost_application(xvfb_.name());
  ASSERT_TRUE(front);
  EXPECT_EQ(front->leader, leader);
  EXPECT_EQ(application_id(*front), -static_cast<std::int32_t>(leader));
  EXPECT_EQ(application_id(4242, leader), 4242) << "a process id wins";
}

TEST(FrontmostWindow, UnreachableDisplayGivesNone) {
  EXPECT_FALSE(frontmost_application(std::string(":9999")));
}

}  // namespace
}  // namespace quorvel::platform::x11
