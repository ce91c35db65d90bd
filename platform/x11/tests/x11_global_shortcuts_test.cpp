#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "testing/xvfb_display.h"
#include "x11/x11_global_shortcuts.h"
#include "x11_test_input.h"
#include "support/must_arrive.h"

namespace quorvel::platform::x11 {
namespace {

using namespace std::chrono_literals;
using quorvel::platform::testing::XvfbDisplay;
using namespace quorvel::platform::x11::testing;

using test_support::kMustArrive;

// Collects handler calls from the shortcut thread.
class Recorder {
 public:
  ShortcutHandler handler(std::string name) {
    return [this, name](const GlobalShortcut&, ShortcutState state) {
      std::lock_guard lock(mutex_);
      calls_.push_back(name + (state == ShortcutState::Pressed ? " down" : " up"));
      changed_.notify_all();
    };
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kMustArrive, [&] { return calls_.size() >= count; });
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

class X11Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_START_XVFB_OR_SKIP(xvfb_);
    auto opened = X11GlobalShortcuts::open(xvfb_.name());
    ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
    shortcuts_ = std::move(std::get<0>(opened));
  }

  GlobalShortcut parse(const std::string& text) {
    auto parsed = shortcuts_->parse(text);
    if (parsed.index() != 0) throw std::runtime_error(std::get<1>(parsed));
    return std::get<0>(parsed);
  }

  XvfbDisplay xvfb_;
  std::unique_ptr<X11GlobalShortcuts> shortcuts_;
};

TEST_F(X11Shortcuts, PressAndReleaseReachTheHandlerOncePerPress) {
  Recorder recorder;
  const GlobalShortcut alt_space = parse("alt+space");
  ASSERT_FALSE(shortcuts_->register_shortcut(alt_space, recorder.handler("alt+space")));
  EXPECT_TRUE(shortcuts_->is_registered(alt_space));

  XTestInput input(xvfb_.name());
  input.key(kAltR, true);  // either side: X cannot tell them apart
  input.key(kSpace, true);
  input.key(kSpace, true);  // held: the server repeats the press
  input.key(kSpace, false);
  input.key(kAltR, false);
  input.tap(kSpace);  // without alt: not the shortcut
  input.key(kAltL, true);
  input.tap(kSpace);
  input.key(kAltL, false);
  EXPECT_EQ(recorder.wait_for(4),
            (std::vector<std::string>{"alt+space down", "alt+space up", "alt+space down", "alt+space up"}));
}

TEST_F(X11Shortcuts, RegistrationErrorsAreTexts) {
  Recorder recorder;
  const GlobalShortcut alt_space = parse("option+space");
  ASSERT_FALSE(shortcuts_->register_shortcut(alt_space, recorder.handler("first")));
  EXPECT_EQ(shortcuts_->register_shortcut(parse("alt_left+space"), recorder.handler("second")),
            "Shortcut 'Alt+Space' is already registered");

  // Another client holds ctrl+shift+k: the server refuses our grab.
  Display* other = XOpenDisplay(xvfb_.name().c_str());
  ASSERT_NE(other, nullptr);
  const GlobalShortcut held = parse("ctrl+shift+k");
  XGrabKey(other, static_cast<int>(held.x_keycode), held.mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);
  EXPECT_EQ(shortcuts_->register_shortcut(held, recorder.handler("held")),
            "Another application already holds the shortcut 'Ctrl+Shift+K'");
  EXPECT_FALSE(shortcuts_->is_registered(held));
  XCloseDisplay(other);
  // With the other client gone the grab succeeds, so the failed attempt left no grabs behind.
  EXPECT_FALSE(shortcuts_->register_shortcut(held, recorder.handler("held")));

  EXPECT_FALSE(shortcuts_->unregister_shortcut(alt_space));
  EXPECT_EQ(shortcuts_->unregister_shortcut(alt_space), "Shortcut 'Alt+Space' is not registered");
}

TEST_F(X11Shortcuts, UnregisteredShortcutReachesTheFocusedWindowAgain) {
  Recorder recorder;
  const GlobalShortcut ctrl_a = parse("ctrl+a");
  ASSERT_FALSE(shortcuts_->register_shortcut(ctrl_a, recorder.handler("ctrl+a")));
  FocusedWindow window(xvfb_.name());
  XTestInput input(xvfb_.name());
  input.key(kControlL, true);
  input.tap(kKeyA);
  input.key(kControlL, false);
  input.tap(kKeyZ);
  EXPECT_EQ(window.presses_until(kKeyZ, kMustArrive), (std::vector<unsigned>{kControlL}));
  EXPECT_EQ(recorder.wait_for(2), (std::vector<std::string>{"ctrl+a down", "ctrl+a up"}));

  ASSERT_FALSE(shortcuts_->unregister_shortcut(ctrl_a));
  input.key(kControlL, true);
  input.tap(kKeyA);
  input.key(kControlL, false);
  input.tap(kKeyZ);
  EXPECT_EQ(window.presses_until(kKeyZ, kMustArrive), (std::vector<unsigned>{kControlL, kKeyA}));
}

TEST_F(X11Shortcuts, ParseRefusesWhatXCannotGrab) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"fn+a", "The fn key cannot be part of a system shortcut"},
      {"ctrl+shift", "A system shortcut needs a key besides its modifiers"},
      {"ctrl+mouseleft", "MouseLeft cannot be the key of a system shortcut"},
      {"ctrl+f24", "F24 cannot be the key of a system shortcut"},
      {"ctrl+Foo", "Unknown key: Foo"},
      {"", "Hotkey cannot be empty (must have at least a key or modifiers)"},
  };
  for (const Case& c : cases) {
    auto parsed = shortcuts_->parse(c.text);
    ASSERT_EQ(parsed.index(), 1u) << c.text;
    EXPECT_EQ(std::get<1>(parsed), c.error) << c.text;
  }
  EXPECT_EQ(X11GlobalShortcuts::render(parse("super+shift+ralt+lctrl+F5")), "Ctrl+Alt+Shift+Super+F5");
  EXPECT_EQ(parse("rcmd+space"), parse("cmd+space")) << "sides are one shortcut to X";
}

}  // namespace
}  // namespace quorvel::platform::x11
