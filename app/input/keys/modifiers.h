#pragma once

// The modifier keys of a hotkey or of the keyboard's current state, left and right apart.
// A registered hotkey holding both bits of a pair means "either side".

#include <cstdint>
#include <string>

namespace quorvel::kestrin_keys {

struct Modifiers {
  std::uint32_t bits = 0;

  static constexpr std::uint32_t CMD_LEFT = 0x1;
  static constexpr std::uint32_t SHIFT_LEFT = 0x2;
  static constexpr std::uint32_t CTRL_LEFT = 0x4;
  static constexpr std::uint32_t OPT_LEFT = 0x8;
  static constexpr std::uint32_t FN = 0x10;
  static constexpr std::uint32_t CMD_RIGHT = 0x20;
  static constexpr std::uint32_t SHIFT_RIGHT = 0x40;
  static constexpr std::uint32_t CTRL_RIGHT = 0x80;
  static constexpr std::uint32_t OPT_RIGHT = 0x100;
  static constexpr std::uint32_t CMD = CMD_LEFT | CMD_RIGHT;
  static constexpr std::uint32_t SHIFT = SHIFT_LEFT | SHIFT_RIGHT;
  static constexpr std::uint32_t CTRL = CTRL_LEFT | CTRL_RIGHT;
  static constexpr std::uint32_t OPT = OPT_LEFT | OPT_RIGHT;

  constexpr Modifiers() = default;
  constexpr explicit Modifiers(std::uint32_t b) : bits(b) {}

  constexpr bool empty() const { return bits == 0; }
  constexpr bool contains(std::uint32_t b) const { return (bits & b) == b; }
  constexpr bool intersects(std::uint32_t b) const { return (bits & b) != 0; }
  constexpr Modifiers with(std::uint32_t b) const { return Modifiers(bits | b); }
  constexpr Modifiers without(std::uint32_t b) const { return Modifiers(bits & ~b); }
  friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

// One modifier pair: its left and right bits.
struct ModifierPair {
  std::uint32_t left;
  std::uint32_t right;
  constexpr std::uint32_t both() const { return left | right; }
};

// Display order: control, option, shift, command.
inline constexpr ModifierPair kControlPair{Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT};
inline constexpr ModifierPair kOptionPair{Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT};
inline constexpr ModifierPair kShiftPair{Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT};
inline constexpr ModifierPair kCommandPair{Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT};
inline constexpr ModifierPair kModifierPairs[] = {kControlPair, kOptionPair, kShiftPair, kCommandPair};

// "Ctrl", "CtrlLeft", "AltRight", "Super", ..., "Fn" joined by "+"; empty for no modifiers.
std::string display(Modifiers m);
// The flag names joined by " | " ("OPT_LEFT | OPT_RIGHT"), "(empty)" for none.
std::string debug_text(Modifiers m);

// Whether the modifiers held (`current`) satisfy those of a registered hotkey: per pair, both
// bits registered = either side held, one bit = that side held (the other may be too), none = none
// held; fn set in both or in neither.
bool modifiers_match(Modifiers registered, Modifiers current);

}  // namespace quorvel::kestrin_keys
