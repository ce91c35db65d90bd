#pragma once

// Translation between X11 key codes and the keyboard hook's virtual key codes. Ordinary keys are
// mapped by position (the evdev key codes every current X server uses, plus 8), so a key names
// the same place on the keyboard whatever the layout; modifier keys are recognised by the keysym
// the layout gives them.

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

namespace quorvel::platform::x11 {

// The virtual key code of the key at this X key code; none for keys without one.
std::optional<std::uint16_t> virtual_keycode_of_position(unsigned x_keycode);
// The X key code of the key position that produces this virtual key code.
std::optional<unsigned> x_keycode_of_virtual(std::uint16_t virtual_keycode);

// The virtual key code of a modifier or caps-lock keysym: Shift_L 56, Shift_R 60, Control_L 59,
// Control_R 62, Alt_L 58, Alt_R and ISO_Level3_Shift 61, Super_L and Meta_L 55, Super_R and
// Meta_R 54, Caps_Lock 57.
std::optional<std::uint16_t> virtual_keycode_of_modifier_keysym(KeySym keysym);

}  // namespace quorvel::platform::x11
