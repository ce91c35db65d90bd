#include "input/keys/key.h"

#include <array>
#include <initializer_list>

#include <fmt/format.h>

namespace quorvel::kestrin_keys {

namespace {

constexpr std::uint16_t kNoCode = 0xFFFF;

struct KeyInfo {
  Key key;
  std::string_view debug;
  std::string_view display;
  std::uint16_t code;
  std::array<std::string_view, 4> texts;
  std::size_t text_count;
};

template <typename... Texts>
constexpr KeyInfo info(Key key, std::string_view debug, std::string_view display, std::uint16_t code, Texts... texts) {
  return KeyInfo{key, debug, display, code, {std::string_view(texts)...}, sizeof...(texts)};
}

constexpr std::array<KeyInfo, kKeyCount> kKeys = {{
    info(Key::A, "A", "A", 0x00, "a"),
    info(Key::B, "B", "B", 0x0B, "b"),
    info(Key::C, "C", "C", 0x08, "c"),
    info(Key::D, "D", "D", 0x02, "d"),
    info(Key::E, "E", "E", 0x0E, "e"),
    info(Key::F, "F", "F", 0x03, "f"),
    info(Key::G, "G", "G", 0x05, "g"),
    info(Key::H, "H", "H", 0x04, "h"),
    info(Key::I, "I", "I", 0x22, "i"),
    info(Key::J, "J", "J", 0x26, "j"),
    info(Key::K, "K", "K", 0x28, "k"),
    info(Key::L, "L", "L", 0x25, "l"),
    info(Key::M, "M", "M", 0x2E, "m"),
    info(Key::N, "N", "N", 0x2D, "n"),
    info(Key::O, "O", "O", 0x1F, "o"),
    info(Key::P, "P", "P", 0x23, "p"),
    info(Key::Q, "Q", "Q", 0x0C, "q"),
    info(Key::R, "R", "R", 0x0F, "r"),
    info(Key::S, "S", "S", 0x01, "s"),
    info(Key::T, "T", "T", 0x11, "t"),
    info(Key::U, "U", "U", 0x20, "u"),
    info(Key::V, "V", "V", 0x09, "v"),
    info(Key::W, "W", "W", 0x0D, "w"),
    info(Key::X, "X", "X", 0x07, "x"),
    info(Key::Y, "Y", "Y", 0x10, "y"),
    info(Key::Z, "Z", "Z", 0x06, "z"),
    info(Key::Num0, "Num0", "0", 0x1D, "0", "num0"),
    info(Key::Num1, "Num1", "1", 0x12, "1", "num1"),
    info(Key::Num2, "Num2", "2", 0x13, "2", "num2"),
    info(Key::Num3, "Num3", "3", 0x14, "3", "num3"),
    info(Key::Num4, "Num4", "4", 0x15, "4", "num4"),
    info(Key::Num5, "Num5", "5", 0x17, "5", "num5"),
    info(Key::Num6, "Num6", "6", 0x16, "6", "num6"),
    info(Key::Num7, "Num7", "7", 0x1A, "7", "num7"),
    info(Key::Num8, "Num8", "8", 0x1C, "8", "num8"),
    info(Key::Num9, "Num9", "9", 0x19, "9", "num9"),
    info(Key::PlayPause, "PlayPause", "PlayPause", kNoCode, "playpause"),
    info(Key::Stop, "Stop", "Stop", kNoCode, "stop"),
    info(Key::PrevTrack, "PrevTrack", "PrevTrack", kNoCode, "prevtrack"),
    info(Key::NextTrack, "NextTrack", "NextTrack", kNoCode, "nexttrack"),
    info(Key::F1, "F1", "F1", 0x7A, "f1"),
    info(Key::F2, "F2", "F2", 0x78, "f2"),
    info(Key::F3, "F3", "F3", 0x63, "f3"),
    info(Key::F4, "F4", "F4", 0x76, "f4"),
    info(Key::F5, "F5", "F5", 0x60, "f5"),
    info(Key::F6, "F6", "F6", 0x61, "f6"),
    info(Key::F7, "F7", "F7", 0x62, "f7"),
    info(Key::F8, "F8", "F8", 0x64, "f8"),
    info(Key::F9, "F9", "F9", 0x65, "f9"),
    info(Key::F10, "F10", "F10", 0x6D, "f10"),
    info(Key::F11, "F11", "F11", 0x67, "f11"),
    info(Key::F12, "F12", "F12", 0x6F, "f12"),
    info(Key::F13, "F13", "F13", 0x69, "f13"),
    info(Key::F14, "F14", "F14", 0x6B, "f14"),
    info(Key::F15, "F15", "F15", 0x71, "f15"),
    info(Key::F16, "F16", "F16", 0x6A, "f16"),
    info(Key::F17, "F17", "F17", 0x40, "f17"),
    info(Key::F18, "F18", "F18", 0x4F, "f18"),
    info(Key::F19, "F19", "F19", 0x50, "f19"),
    info(Key::F20, "F20", "F20", 0x5A, "f20"),
    info(Key::F21, "F21", "F21", kNoCode, "f21"),
    info(Key::F22, "F22", "F22", kNoCode, "f22"),
    info(Key::F23, "F23", "F23", kNoCode, "f23"),
    info(Key::F24, "F24", "F24", kNoCode, "f24"),
    info(Key::Space, "Space", "Space", 0x31, "space"),
    info(Key::Return, "Return", "Return", 0x24, "enter", "return"),
    info(Key::Tab, "Tab", "Tab", 0x30, "tab"),
    info(Key::Escape, "Escape", "Escape", 0x35, "esc", "escape"),
    info(Key::Delete, "Delete", "Delete", 0x33, "delete", "backspace"),
    info(Key::ForwardDelete, "ForwardDelete", "ForwardDelete", 0x75, "del", "forwarddelete"),
    info(Key::Insert, "Insert", "Insert", 0x72, "ins", "insert"),
    info(Key::Pause, "Pause", "Pause", kNoCode, "pause", "break"),
    info(Key::Home, "Home", "Home", 0x73, "home"),
    info(Key::End, "End", "End", 0x77, "end"),
    info(Key::PageUp, "PageUp", "PageUp", 0x74, "pageup"),
    info(Key::PageDown, "PageDown", "PageDown", 0x79, "pagedown"),
    info(Key::LeftArrow, "LeftArrow", "Left", 0x7B, "left", "leftarrow"),
    info(Key::RightArrow, "RightArrow", "Right", 0x7C, "right", "rightarrow"),
    info(Key::UpArrow, "UpArrow", "Up", 0x7E, "up", "uparrow"),
    info(Key::DownArrow, "DownArrow", "Down", 0x7D, "down", "downarrow"),
    info(Key::Minus, "Minus", "-", 0x1B, "-", "minus"),
    info(Key::Equal, "Equal", "=", 0x18, "=", "equal", "equals"),
    info(Key::LeftBracket, "LeftBracket", "[", 0x21, "[", "leftbracket"),
    info(Key::RightBracket, "RightBracket", "]", 0x1E, "]", "rightbracket"),
    info(Key::Backslash, "Backslash", "\\", 0x2A, "\\", "backslash"),
    info(Key::Semicolon, "Semicolon", ";", 0x29, ";", "semicolon"),
    info(Key::Quote, "Quote", "'", 0x27, "'", "quote"),
    info(Key::Comma, "Comma", ",", 0x2B, ",", "comma"),
    info(Key::Period, "Period", ".", 0x2F, ".", "period"),
    info(Key::Slash, "Slash", "/", 0x2C, "/", "slash"),
    info(Key::Grave, "Grave", "`", 0x32, "`", "grave", "backtick"),
    info(Key::Section, "Section", "§", 0x0A, "§", "section"),
    info(Key::JisYen, "JisYen", "¥", 0x5D, "¥", "yen", "jisyen"),
    info(Key::JisUnderscore, "JisUnderscore", "JisUnderscore", 0x5E, "jisunderscore"),
    info(Key::JisEisu, "JisEisu", "Eisu", 0x66, "eisu", "jiseisu", "英数"),
    info(Key::JisKana, "JisKana", "Kana", 0x68, "kana", "jiskana", "かな"),
    info(Key::Keypad0, "Keypad0", "Keypad0", 0x52, "keypad0"),
    info(Key::Keypad1, "Keypad1", "Keypad1", 0x53, "keypad1"),
    info(Key::Keypad2, "Keypad2", "Keypad2", 0x54, "keypad2"),
    info(Key::Keypad3, "Keypad3", "Keypad3", 0x55, "keypad3"),
    info(Key::Keypad4, "Keypad4", "Keypad4", 0x56, "keypad4"),
    info(Key::Keypad5, "Keypad5", "Keypad5", 0x57, "keypad5"),
    info(Key::Keypad6, "Keypad6", "Keypad6", 0x58, "keypad6"),
    info(Key::Keypad7, "Keypad7", "Keypad7", 0x59, "keypad7"),
    info(Key::Keypad8, "Keypad8", "Keypad8", 0x5B, "keypad8"),
    info(Key::Keypad9, "Keypad9", "Keypad9", 0x5C, "keypad9"),
    info(Key::KeypadDecimal, "KeypadDecimal", "KeypadDecimal", 0x41, "keypad.", "keypaddecimal"),
    info(Key::KeypadMultiply, "KeypadMultiply", "KeypadMultiply", 0x43, "keypad*", "keypadmultiply"),
    info(Key::KeypadPlus, "KeypadPlus", "KeypadPlus", 0x45, "keypadplus"),
    info(Key::KeypadClear, "KeypadClear", "KeypadClear", 0x47, "keypadclear"),
    info(Key::KeypadDivide, "KeypadDivide", "KeypadDivide", 0x4B, "keypad/", "keypaddivide"),
    info(Key::KeypadEnter, "KeypadEnter", "KeypadEnter", 0x4C, "keypadenter"),
    info(Key::KeypadMinus, "KeypadMinus", "KeypadMinus", 0x4E, "keypad-", "keypadminus"),
    info(Key::KeypadEquals, "KeypadEquals", "KeypadEquals", 0x51, "keypad=", "keypadequals"),
    info(Key::KeypadComma, "KeypadComma", "KeypadComma", 0x5F, "keypad,", "keypadcomma"),
    info(Key::CapsLock, "CapsLock", "CapsLock", 0x39, "caps", "capslock"),
    info(Key::ScrollLock, "ScrollLock", "ScrollLock", kNoCode, "scroll", "scrolllock"),
    info(Key::NumLock, "NumLock", "NumLock", kNoCode, "numlock"),
    info(Key::PrintScreen, "PrintScreen", "PrintScreen", kNoCode, "prtsc", "sysrq", "printscreen"),
    info(Key::ContextMenu, "ContextMenu", "ContextMenu", 0x6E, "menu", "apps", "contextmenu", "application"),
    info(Key::Dictation, "Dictation", "Dictation", 0xB0, "voice", "globe", "dictation"),
    info(Key::MouseLeft, "MouseLeft", "MouseLeft", kNoCode, "lmb", "mouse1", "mouseleft", "leftclick"),
    info(Key::MouseRight, "MouseRight", "MouseRight", kNoCode, "rmb", "mouse2", "mouseright", "rightclick"),
    info(Key::MouseMiddle, "MouseMiddle", "MouseMiddle", kNoCode, "mmb", "mouse3", "mousemiddle", "middleclick"),
    info(Key::MouseX1, "MouseX1", "MouseX1", kNoCode, "back", "mouse4", "mousex1", "xbutton1"),
    info(Key::MouseX2, "MouseX2", "MouseX2", kNoCode, "forward", "mouse5", "mousex2", "xbutton2"),
}};

constexpr bool table_in_order() {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (static_cast<std::size_t>(kKeys[i].key) != i) return false;
  }
  return true;
}
static_assert(table_in_order(), "the key table follows the numbering of Key");

constexpr std::array<std::uint8_t, kMaxKeyCode + 1> build_keycode_table() {
  std::array<std::uint8_t, kMaxKeyCode + 1> table{};
  for (auto& entry : table) entry = kNoKeyByte;
  for (const KeyInfo& k : kKeys) {
    if (k.code != kNoCode) table[k.code] = static_cast<std::uint8_t>(k.key);
  }
  return table;
}

constexpr std::array<std::uint8_t, kMaxKeyCode + 1> kKeyOfCode = build_keycode_table();

constexpr std::array<Key, kKeyCount> build_all_keys() {
  std::array<Key, kKeyCount> keys{};
  for (std::size_t i = 0; i < kKeyCount; ++i) keys[i] = static_cast<Key>(i);
  return keys;
}

constexpr std::array<Key, kKeyCount> kAllKeys = build_all_keys();

const KeyInfo& info_of(Key key) { return kKeys[static_cast<std::size_t>(key)]; }

}  // namespace

std::span<const Key> all_keys() { return kAllKeys; }

std::string_view display_name(Key key) { return info_of(key).display; }

std::string_view debug_name(Key key) { return info_of(key).debug; }

std::span<const std::string_view> accepted_texts(Key key) {
  const KeyInfo& k = info_of(key);
  return std::span<const std::string_view>(k.texts.data(), k.text_count);
}

std::optional<Key> key_from_text(std::string_view lowered) {
  for (const KeyInfo& k : kKeys) {
    for (std::size_t i = 0; i < k.text_count; ++i) {
      if (k.texts[i] == lowered) return k.key;
    }
  }
  return std::nullopt;
}

std::optional<Key> keycode_to_key(std::uint16_t keycode) {
  if (keycode > kMaxKeyCode) return std::nullopt;
  const std::uint8_t k = kKeyOfCode[keycode];
  if (k == kNoKeyByte) return std::nullopt;
  return static_cast<Key>(k);
}

std::optional<std::uint16_t> key_to_keycode(Key key) {
  const std::uint16_t code = info_of(key).code;
  if (code == kNoCode) return std::nullopt;
  return code;
}

std::string debug_text(std::optional<Key> key) {
  if (!key) return "None";
  return fmt::format("Some({})", debug_name(*key));
}

}  // namespace quorvel::kestrin_keys
