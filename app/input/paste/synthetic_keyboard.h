#pragma once

// The synthetic keyboard input that paste keystrokes go through, and the process-wide handle to
// it. Key codes are the platform's own (X key codes on X11).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::input {

enum class ChordModifier : std::uint8_t { Control, Shift };

// A key the keyboard holds down now, as the server sees it.
struct HeldKey {
  // Control and Shift are the chord's own modifiers; Other is any other modifier (Alt, Super,
  // AltGr...); Plain is an ordinary key.
  enum class Modifier : std::uint8_t { Control, Shift, Other, Plain };
  std::uint32_t keycode;
  Modifier modifier;
  bool operator==(const HeldKey&) const = default;
};

class SyntheticKeyboard {
 public:
  virtual ~SyntheticKeyboard() = default;
  // Makes the keyboard ready to type, which may wait (bounded) for the user's permission; why it
  // cannot type now. Called before a paste touches the clipboard, so no wait runs inside one.
  virtual std::optional<std::string> ready() { return std::nullopt; }
  // Each returns the facility's error text when the event could not be sent.
  virtual std::optional<std::string> press(ChordModifier modifier) = 0;
  virtual std::optional<std::string> release(ChordModifier modifier) = 0;
  // Key down immediately followed by key up.
  virtual std::optional<std::string> click(std::uint32_t keycode) = 0;
  // Lets go of a key that is down.
  virtual std::optional<std::string> release_key(std::uint32_t keycode) = 0;
  virtual std::vector<HeldKey> held_keys() = 0;
  // The key codes of the Insert key and of the key that types "v" on a US layout.
  virtual std::uint32_t insert_keycode() const = 0;
  virtual std::uint32_t fallback_v_keycode() const = 0;
};

// Shared state registered once synthetic input works; its mutex is the synthetic-input lock,
// held while any paste keystroke is sent.
struct KeyboardInputState {
  std::mutex lock;
  std::unique_ptr<SyntheticKeyboard> keyboard;
};

}  // namespace quorvel::input
