#include <string>
#include <variant>

#include <gtest/gtest.h>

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
