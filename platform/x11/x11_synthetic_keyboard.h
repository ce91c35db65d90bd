#pragma once

// Synthetic key events on X11 through XTest, on a connection of their own; and the key that
// types "v" in the current layout (looked up on any thread: the lookup has its own connection).
// The keys it holds down are recorded on the server, and a keyboard that opens lets go of those
// an earlier run left held.

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "input/paste/synthetic_keyboard.h"
#include "x11/x11_pressed_keys.h"

namespace quorvel::platform::x11 {

class X11SyntheticKeyboard final : public input::SyntheticKeyboard {
 public:
  // The keyboard on `display_name` (empty: DISPLAY), or why synthetic input is unavailable. Keys
  // an earlier run pressed and never released (it was killed meanwhile) are released.
  static std::variant<std::unique_ptr<X11SyntheticKeyboard>, std::string> open(const std::string& display_name);
  ~X11SyntheticKeyboard() override;

  std::optional<std::string> press(input::ChordModifier modifier) override;
  std::optional<std::string> release(input::ChordModifier modifier) override;
  std::optional<std::string> click(std::uint32_t keycode) override;
  std::optional<std::string> release_key(std::uint32_t keycode) override;
  // From the server's key map, with each key's place in the modifier mapping read now.
  std::vector<input::HeldKey> held_keys() override;
  std::uint32_t insert_keycode() const override { return insert_; }
  // The V position of a US keyboard.
  std::uint32_t fallback_v_keycode() const override { return kUsVKeycode; }

  static constexpr std::uint32_t kUsVKeycode = 55;

 private:
  explicit X11SyntheticKeyboard(Display* display);
  std::optional<std::string> send(unsigned keycode, bool press);
  void release_left_over();

  Display* display_;
  X11PressedKeys pressed_;
  unsigned control_;
  unsigned shift_;
  unsigned insert_;
};

// The synthetic-input system as the application opens it: the keyboard, or "XTest: " and why
// it is unavailable.
std::variant<std::unique_ptr<input::SyntheticKeyboard>, std::string> open_synthetic_input_system(
    const std::string& display_name);

// The first key code that types "v" (lower case, no modifiers) in the keyboard's current group,
// or why there is none.
std::variant<std::uint32_t, std::string> lookup_layout_v_keycode(const std::string& display_name);

// The first code from `min_code` to `max_code` whose unshifted keysym is "v".
std::variant<std::uint32_t, std::string> find_v_keycode(int min_code, int max_code,
                                                        const std::function<KeySym(int)>& keysym_of);

}  // namespace quorvel::platform::x11
