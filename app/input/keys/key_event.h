#pragma once

// What the keyboard listener reports for each key, modifier or mouse-button event.

#include <optional>

#include "input/keys/key.h"
#include "input/keys/modifiers.h"

namespace quorvel::kestrin_keys {

struct KeyEvent {
  // The modifier keys held after this event; fn as the event itself reports it.
  Modifiers modifiers;
  // None for a pure modifier change.
  std::optional<Key> key;
  bool is_key_down = false;
  // The single modifier bit whose key went down or up; only for modifier-key changes.
  std::optional<Modifiers> changed_modifier;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

}  // namespace quorvel::kestrin_keys
