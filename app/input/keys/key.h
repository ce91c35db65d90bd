#pragma once

// The keys and mouse buttons a hotkey can name, numbered 0 to 125, with their display names,
// the texts hotkey parsing accepts for them and the virtual key codes (the positional codes of
// an ANSI keyboard, 0 to 176) that produce them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvel::kestrin_keys {

enum class Key : std::uint8_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  PlayPause, Stop, PrevTrack, NextTrack,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  Space, Return, Tab, Escape, Delete, ForwardDelete, Insert, Pause, Home, End, PageUp, PageDown,
  LeftArrow, RightArrow, UpArrow, DownArrow,
  Minus, Equal, LeftBracket, RightBracket, Backslash, Semicolon, Quote, Comma, Period, Slash, Grave,
  Section, JisYen, JisUnderscore, JisEisu, JisKana,
  Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
  KeypadDecimal, KeypadMultiply, KeypadPlus, KeypadClear, KeypadDivide, KeypadEnter, KeypadMinus,
  KeypadEquals, KeypadComma,
  CapsLock, ScrollLock, NumLock, PrintScreen, ContextMenu, Dictation,
  MouseLeft, MouseRight, MouseMiddle, MouseX1, MouseX2,
};

inline constexpr std::size_t kKeyCount = 126;
// The byte that stands for "no key" where an optional key is stored in one byte.
inline constexpr std::uint8_t kNoKeyByte = 255;
// Virtual key codes run from 0 to this value.
inline constexpr std::uint16_t kMaxKeyCode = 176;

// Every key, in numbering order.
std::span<const Key> all_keys();
// "A", "0", "Space", "Left", "-", "§", "MouseLeft", ...
std::string_view display_name(Key key);
// The variant name: "A", "Num0", "LeftArrow", ...
std::string_view debug_name(Key key);
// The lower-case texts accepted for the key.
std::span<const std::string_view> accepted_texts(Key key);
// The key whose accepted texts include `lowered` (already lower-cased).
std::optional<Key> key_from_text(std::string_view lowered);
// The key produced by a virtual key code; none for modifier keys, unassigned codes and codes
// above 176.
std::optional<Key> keycode_to_key(std::uint16_t keycode);
// The virtual key code that produces the key, if any (the first, for keys with several).
std::optional<std::uint16_t> key_to_keycode(Key key);

// The display name of an optional key in debug form: "Some(Space)" or "None".
std::string debug_text(std::optional<Key> key);

}  // namespace quorvel::kestrin_keys
