#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include "core/clock.h"
#include "input/paste/paste_chord.h"
#include "testing/xvfb_display.h"
#include "x11/x11_synthetic_keyboard.h"
#include "x11_test_input.h"

namespace quorvel::platform::x11 {
namespace {

using namespace std::chrono_literals;
using quorvel::platform::testing::XvfbDisplay;
using namespace quorvel::platform::x11::testing;

// Whether the root window still records keys the application's keyboard holds down.
bool pressed_keys_recorded(Display* display) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, "_QUORVEL_PRESSED_KEYS", False);
  XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 256, False, AnyPropertyType, &type, &format,
                     &count, &after, &data);
  if (data) XFree(data);
  return type != None;
}

class X11PasteKeys : public ::testing::Test {
 protected:
  void SetUp() override { QUORVEL_START_XVFB_OR_SKIP(xvfb_); }

  XvfbDisplay xvfb_;
};

TEST_F(X11PasteKeys, TheUsLayoutTypesVAtItsPosition) {
  // The server starts with the US layout.
  EXPECT_EQ(lookup_layout_v_keycode(xvfb_.name()), (std::variant<std::uint32_t, std::string>(55u)));
}

TEST(X11LayoutVKey, TheFirstKeyTypingVWins) {
  using Lookup = std::variant<std::uint32_t, std::string>;
  // Dvorak types "v" on the key where US has the period (60); US on 55.
  const auto dvorak = [](int code) -> KeySym { return code == 60 ? XK_v : code == 55 ? XK_k : XK_a; };
  const auto us = [](int code) -> KeySym { return code == 55 ? XK_v : XK_a; };
  const auto shifted_only = [](int code) -> KeySym { return code == 55 ? XK_V : XK_a; };
  EXPECT_EQ(find_v_keycode(8, 255, dvorak), Lookup(60u));
  EXPECT_EQ(find_v_keycode(8, 255, us), Lookup(55u));
  EXPECT_EQ(find_v_keycode(8, 255, shifted_only), Lookup("no key types \"v\" in the current keyboard layout"));
}

TEST_F(X11PasteKeys, ChordsReachTheFocusedWindowWithTheirModifiers) {
  auto opened = X11SyntheticKeyboard::open(xvfb_.name());
  ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
  auto& keyboard = *std::get<0>(opened);
  FocusedWindow window(xvfb_.name());
  core::SystemClock clock;
  const auto v = [&] { return keyboard.fallback_v_keycode(); };
  ASSERT_FALSE(input::send_chord(keyboard, input::PasteChord::CtrlShiftV, v, clock, {0ms}));
  ASSERT_FALSE(input::send_chord(keyboard, input::PasteChord::ShiftInsert, v, clock, {0ms}));
  XTestInput input(xvfb_.name());
  input.tap(kKeyZ);
  EXPECT_EQ(window.presses_until(kKeyZ, 10s), (std::vector<unsigned>{kControlL, kShiftL, 55, kShiftL, 118}));
  EXPECT_EQ(keyboard.click(0), "the key has no key code in this keymap");
  EXPECT_FALSE(pressed_keys_recorded(input.display())) << "every key the chords pressed came up";
}

// The server keeps a synthetic key down after its client is gone: a run killed in the paste
// chord's hold leaves Control held for every application. The next run's keyboard lets go of
// it, and of no key it did not press.
TEST_F(X11PasteKeys, AKeyboardOpenedAfterARunKilledInTheChordLeavesNoKeyItPressedHeld) {
  XTestInput other(xvfb_.name());
  const auto down = [&](unsigned code) {
    char keys[32] = {};
    XQueryKeymap(other.display(), keys);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
  };
  std::string program = QUORVEL_X11_CHORD_HOLDER, display = xvfb_.name();
  char* argv[] = {program.data(), display.data(), nullptr};
  pid_t holder = 0;
  ASSERT_EQ(::posix_spawn(&holder, program.c_str(), nullptr, nullptr, argv, environ), 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(down(kControlL) && !down(55)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  other.key(kShiftL, true);  // another client's key, held meanwhile
  other.sync();
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  ASSERT_TRUE(down(kControlL)) << "the chord never held Control, or the server let go of it";
  EXPECT_TRUE(pressed_keys_recorded(other.display()));

  auto opened = X11SyntheticKeyboard::open(xvfb_.name());
  ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
  EXPECT_FALSE(down(kControlL)) << "Control is still held after the start";
  EXPECT_TRUE(down(kShiftL)) << "another client's key was let go";
  EXPECT_FALSE(pressed_keys_recorded(other.display()));
  other.key(kShiftL, false);
}

TEST(X11PasteKeysWithoutServer, NoDisplayMeansNoSyntheticInput) {
  auto opened = X11SyntheticKeyboard::open(":9874");
  ASSERT_EQ(opened.index(), 1u);
  EXPECT_EQ(std::get<1>(opened), "Cannot open the X display ':9874'");
  auto system = open_synthetic_input_system(":9874");
  ASSERT_EQ(system.index(), 1u);
  EXPECT_EQ(std::get<1>(system), "XTest: Cannot open the X display ':9874'") << "the library names itself";
}

}  // namespace
}  // namespace quorvel::platform::x11
