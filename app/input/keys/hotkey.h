#pragma once

// A hotkey (modifiers and an optional key), its stored text form ("option+space") and its
// display form ("Alt+Space").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "input/keys/kestrin_keys_error.h"
#include "input/keys/key.h"
#include "input/keys/modifiers.h"

namespace quorvel::kestrin_keys {

struct Hotkey {
  Modifiers modifiers;
  std::optional<Key> key;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

struct HotkeyHash {
  std::size_t operator()(const Hotkey& h) const noexcept {
    const std::size_t key = h.key ? static_cast<std::size_t>(*h.key) : kNoKeyByte;
    return (static_cast<std::size_t>(h.modifiers.bits) << 8) ^ key;
  }
};

// Parses "Ctrl + Shift + A", "option_left+space", "fn": pieces split at "+", trimmed, lower-cased,
// blanks skipped; a modifier alias wins over a key text. Fails with EmptyHotkey,
// InvalidHotkeyFormat (a second key) or UnknownKey.
Result<Hotkey> parse_hotkey(std::string_view text);

// The canonical lower-case text: modifiers in the order control, option, shift, command, fn
// ("ctrl", "ctrl_left", "ctrl_right", ...), then the key's display name lower-cased.
std::string to_hotkey_text(const Hotkey& hotkey);

// "(none)", "Space", "Alt", "SuperLeft+Fn+Space".
std::string display(const Hotkey& hotkey);

// "Hotkey { modifiers: OPT_LEFT | OPT_RIGHT, key: Some(Space) }".
std::string debug_text(const Hotkey& hotkey);

}  // namespace quorvel::kestrin_keys
