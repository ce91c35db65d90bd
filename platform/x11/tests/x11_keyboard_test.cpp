#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "input/keys/hotkey_manager.h"
#include "input/keys/keyboard_listener.h"
#include "testing/command.h"
#include "testing/prerequisites.h"
#include "testing/xvfb_display.h"
#include "x11/x11_raw_event_source.h"
#include "x11_test_input.h"
#include "support/must_arrive.h"

namespace quorvel::platform::x11 {
namespace {

using namespace std::chrono_literals;
using quorvel::platform::testing::XvfbDisplay;
using namespace quorvel::platform::x11::testing;
namespace kk = kestrin_keys;
using M = kk::Modifiers;

using test_support::kMustArrive;

kk::KeyEvent modifier_change(std::uint32_t modifiers, std::uint32_t changed, bool down) {
  return {M(modifiers), std::nullopt, down, M(changed)};
}
kk::KeyEvent key(std::uint32_t modifiers, kk::Key k, bool down) { return {M(modifiers), k, down, std::nullopt}; }

class X11Keyboard : public ::testing::Test {
 protected:
  void SetUp() override { QUORVEL_START_XVFB_OR_SKIP(xvfb_); }

  std::unique_ptr<kk::KeyboardListener> listen(std::shared_ptr<kk::BlockedHotkeys> blocked = nullptr) {
    auto created = kk::KeyboardListener::create(std::make_unique<X11RawEventSource>(xvfb_.name()), blocked);
    if (!created) throw std::runtime_error(created.error().message());
    return std::move(created).value();
  }

  std::vector<kk::KeyEvent> receive(kk::KeyboardListener& listener, std::size_t count) {
    std::vector<kk::KeyEvent> events;
    while (events.size() < count) {
      auto e = listener.recv_timeout(kMustArrive);
      if (!e) {
        ADD_FAILURE() << e.error().message() << " after " << events.size() << " events";
        break;
      }
      events.push_back(e.value());
    }
    return events;
  }

  XvfbDisplay xvfb_;
};

TEST_F(X11Keyboard, OptionSpaceArrivesInVirtualKeyTerms) {
  auto listener = listen();
  XTestInput input(xvfb_.name());
  input.key(kAltL, true);
  input.tap(kSpace);
  input.key(kAltL, false);
  EXPECT_EQ(receive(*listener, 4), (std::vector{modifier_change(M::OPT_LEFT, M::OPT_LEFT, true),
                                                key(M::OPT_LEFT, kk::Key::Space, true),
                                                key(M::OPT_LEFT, kk::Key::Space, false),
                                                modifier_change(0, M::OPT_LEFT, false)}));
}

TEST_F(X11Keyboard, WithheldKeysAreStillReportedInFull) {
  auto blocked = std::make_shared<kk::BlockedHotkeys>();
  blocked->add(kk::parse_hotkey("option+space").value());
  auto listener = listen(blocked);
  XTestInput input(xvfb_.name());
  // The release of the grabbed space and the alt release during the grab must be seen too.
  input.key(kAltL, true);
  input.key(kSpace, true);
  input.key(kAltL, false);
  input.key(kSpace, false);
  input.tap(kKeyA);
  EXPECT_EQ(receive(*listener, 6),
            (std::vector{modifier_change(M::OPT_LEFT, M::OPT_LEFT, true), key(M::OPT_LEFT, kk::Key::Space, true),
                         modifier_change(0, M::OPT_LEFT, false), key(0, kk::Key::Space, false),
                         key(0, kk::Key::A, true), key(0, kk::Key::A, false)}));
}

TEST_F(X11Keyboard, KeysAreMappedByPosition) {
  struct Case {
    unsigned x_keycode;
    kk::Key key;
  };
  const Case cases[] = {{kKeyA, kk::Key::A},         {kSpace, kk::Key::Space},          {kEscape, kk::Key::Escape},
                        {kDelete, kk::Key::ForwardDelete}, {kBackSpace, kk::Key::Delete}, {kLeft, kk::Key::LeftArrow},
                        {kKeypad0, kk::Key::Keypad0}, {kF1, kk::Key::F1},               {kMinus, kk::Key::Minus}};
  auto listener = listen();
  XTestInput input(xvfb_.name());
  for (const Case& c : cases) {
    input.tap(c.x_keycode);
    EXPECT_EQ(receive(*listener, 2), (std::vector{key(0, c.key, true), key(0, c.key, false)})) << c.x_keycode;
  }
}

TEST_F(X11Keyboard, ModifierSidesCapsLockAndButtons) {
  auto listener = listen();
  XTestInput input(xvfb_.name());
  input.key(kControlR, true);
  input.key(kShiftL, true);
  input.tap(kKeyA);
  input.key(kShiftL, false);
  input.key(kControlR, false);
  EXPECT_EQ(receive(*listener, 6),
            (std::vector{modifier_change(M::CTRL_RIGHT, M::CTRL_RIGHT, true),
                         modifier_change(M::CTRL_RIGHT | M::SHIFT_LEFT, M::SHIFT_LEFT, true),
                         key(M::CTRL_RIGHT | M::SHIFT_LEFT, kk::Key::A, true),
                         key(M::CTRL_RIGHT | M::SHIFT_LEFT, kk::Key::A, false),
                         modifier_change(M::CTRL_RIGHT, M::SHIFT_LEFT, false), modifier_change(0, M::CTRL_RIGHT, false)}));

  // Caps lock reports its toggles: on at the first press, off at the second.
  input.tap(kCapsLock);
  input.tap(kCapsLock);
  EXPECT_EQ(receive(*listener, 2), (std::vector{key(0, kk::Key::CapsLock, true), key(0, kk::Key::CapsLock, false)}));

  // A plain click says nothing; with control held it is MouseLeft; a middle click always counts.
  input.button(1, true);
  input.button(1, false);
  input.key(kControlL, true);
  input.button(1, true);
  input.button(1, false);
  input.key(kControlL, false);
  input.button(2, true);
  input.button(2, false);
  EXPECT_EQ(receive(*listener, 6),
            (std::vector{modifier_change(M::CTRL_LEFT, M::CTRL_LEFT, true), key(M::CTRL_LEFT, kk::Key::MouseLeft, true),
                         key(M::CTRL_LEFT, kk::Key::MouseLeft, false), modifier_change(0, M::CTRL_LEFT, false),
                         key(0, kk::Key::MouseMiddle, true), key(0, kk::Key::MouseMiddle, false)}));
}

TEST_F(X11Keyboard, RegisteredHotkeyIsWithheldFromTheFocusedWindow) {
  auto created = kk::HotkeyManager::create([&] { return std::make_unique<X11RawEventSource>(xvfb_.name()); });
  ASSERT_TRUE(created) << created.error().message();
  auto& manager = *created.value();
  auto hotkey = kk::parse_hotkey("option+space");
  auto id = manager.register_hotkey(hotkey.value());
  ASSERT_TRUE(id);

  FocusedWindow window(xvfb_.name());
  XTestInput input(xvfb_.name());
  input.key(kAltL, true);
  input.tap(kSpace);
  input.key(kAltL, false);
  input.tap(kSpace);  // without alt it reaches the window
  input.tap(kKeyZ);
  EXPECT_EQ(window.presses_until(kKeyZ, kMustArrive), (std::vector<unsigned>{kAltL, kSpace}));
  EXPECT_EQ(manager.recv_timeout(kMustArrive), (kk::HotkeyEvent{id.value(), kk::HotkeyState::Pressed}));
  EXPECT_EQ(manager.recv_timeout(kMustArrive), (kk::HotkeyEvent{id.value(), kk::HotkeyState::Released}));

  // Unregistered, the hotkey reaches the window again.
  ASSERT_FALSE(manager.unregister_hotkey(id.value()));
  input.key(kAltL, true);
  input.tap(kSpace);
  input.key(kAltL, false);
  input.tap(kKeyZ);
  EXPECT_EQ(window.presses_until(kKeyZ, kMustArrive), (std::vector<unsigned>{kAltL, kSpace}));
}

TEST_F(X11Keyboard, AHotkeyAnotherClientHoldsIsARegistrationFailure) {
  // The window manager's Alt+Space (the window menu), grabbed first on every lock variant.
  Display* window_manager = XOpenDisplay(xvfb_.name().c_str());
  ASSERT_TRUE(window_manager);
  for (unsigned locks : {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}}) {
    XGrabKey(window_manager, kSpace, Mod1Mask | locks, DefaultRootWindow(window_manager), False, GrabModeAsync,
             GrabModeAsync);
  }
  XSync(window_manager, False);

  auto created = kk::HotkeyManager::create([&] { return std::make_unique<X11RawEventSource>(xvfb_.name()); });
  ASSERT_TRUE(created) << created.error().message();
  auto& manager = *created.value();
  const auto refused = manager.register_hotkey(kk::parse_hotkey("option+space").value());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Platform error: Another application already holds the shortcut '" +
                kk::display(kk::parse_hotkey("option+space").value()) + "'");
  // A free combination still registers, and the refused one may be tried again once released.
  EXPECT_TRUE(manager.register_hotkey(kk::parse_hotkey("ctrl+alt+space").value()));
  XUngrabKey(window_manager, AnyKey, AnyModifier, DefaultRootWindow(window_manager));
  XSync(window_manager, False);
  EXPECT_TRUE(manager.register_hotkey(kk::parse_hotkey("option+space").value()));
  XCloseDisplay(window_manager);
}

TEST_F(X11Keyboard, OnAnAltGrLayoutRightOptionIsWithheldWithAltGrsBit) {
  QUORVEL_REQUIRE(platform::testing::missing_tools({"setxkbmap"}));
  // German: the right Alt key is AltGr, ISO_Level3_Shift on Mod5.
  ASSERT_TRUE(platform::testing::run_command({"setxkbmap", "-display", xvfb_.name(), "de"}).ok());
  auto created = kk::HotkeyManager::create([&] { return std::make_unique<X11RawEventSource>(xvfb_.name()); });
  ASSERT_TRUE(created) << created.error().message();
  auto& manager = *created.value();
  const auto id = manager.register_hotkey(kk::parse_hotkey("option_right+space").value());
  ASSERT_TRUE(id) << id.error().message();

  FocusedWindow window(xvfb_.name());
  XTestInput input(xvfb_.name());
  input.key(kAltR, true);
  input.tap(kSpace);
  input.key(kAltR, false);
  input.tap(kKeyZ);
  EXPECT_EQ(window.presses_until(kKeyZ, kMustArrive), (std::vector<unsigned>{kAltR})) << "no space typed";
  EXPECT_EQ(manager.recv_timeout(kMustArrive), (kk::HotkeyEvent{id.value(), kk::HotkeyState::Pressed}));
}

TEST_F(X11Keyboard, AServerThatGoesAwayEndsTheListener) {
  auto listener = listen();
  xvfb_.stop();
  auto received = listener->recv_timeout(kMustArrive);
  ASSERT_FALSE(received);
  EXPECT_EQ(received.error().kind(), kk::ErrorKind::EventLoopNotRunning);
}

TEST_F(X11Keyboard, ARegistrationUnderWayWhenTheServerGoesAwayEndsWithTheListener) {
  struct Ignore final : kk::RawEventHandler {
    kk::TapVerdict handle(const kk::RawEvent&) override { return kk::TapVerdict::Pass; }
  } handler;
  auto blocked = std::make_shared<kk::BlockedHotkeys>();
  // Subscribed before the source, so it runs first in a change, while the change holds its lock.
  std::promise<void> changing;
  blocked->subscribe([&] { changing.set_value(); });
  X11RawEventSource source(xvfb_.name());
  ASSERT_EQ(source.open(handler, blocked), std::nullopt);
  xvfb_.stop();
  // The listener's thread: run() returns once the connection is gone, then it closes the source,
  // here while a registration is under way.
  std::promise<void> ran;
  auto listener = std::async(std::launch::async, [&] {
    source.run();
    ran.set_value();
    changing.get_future().wait();
    source.close();
  });
  ran.get_future().wait();
  auto registration = std::async(std::launch::async, [&] { blocked->add(kk::parse_hotkey("ctrl+alt+space").value()); });
  EXPECT_EQ(listener.wait_for(kMustArrive), std::future_status::ready) << "close waits for the registration";
  EXPECT_EQ(registration.wait_for(kMustArrive), std::future_status::ready) << "the registration waits for grabs";
}

TEST(X11KeyboardWithoutServer, NoDisplayIsATapCreationErrorAndLeavesNothingRunning) {
  auto created = kk::KeyboardListener::create(std::make_unique<X11RawEventSource>(":9873"));
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), kk::ErrorKind::EventTapCreation);
  EXPECT_EQ(created.error().message(), "Failed to create event tap: Cannot open the X display ':9873'");
}

}  // namespace
}  // namespace quorvel::platform::x11
