#pragma once

// Synthetic key events on a Wayland compositor through the virtual-keyboard protocol (wlroots
// compositors such as sway). The keyboard brings its own US keymap, so the focused application
// reads its keys in that layout whatever the user's own: V is always the V key. Key codes are
// evdev codes. The compositor cannot tell us which keys the user holds, so none are reported.
//
//   auto keyboard = std::get<0>(WaylandVirtualKeyboard::open(connection));
//   keyboard->press(input::ChordModifier::Control);

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "input/paste/synthetic_keyboard.h"
#include "wayland/wayland_connection.h"

struct zwp_virtual_keyboard_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace quorvel::platform::wayland {

class WaylandVirtualKeyboard final : public input::SyntheticKeyboard {
 public:
  // Why it cannot be: no virtual-keyboard protocol, no seat, no keymap.
  static std::variant<std::unique_ptr<WaylandVirtualKeyboard>, std::string> open(
      std::shared_ptr<WaylandConnection> connection);
  ~WaylandVirtualKeyboard() override;

  std::optional<std::string> press(input::ChordModifier modifier) override;
  std::optional<std::string> release(input::ChordModifier modifier) override;
  std::optional<std::string> click(std::uint32_t keycode) override;
  std::optional<std::string> release_key(std::uint32_t keycode) override;
  std::vector<input::HeldKey> held_keys() override { return {}; }
  std::uint32_t insert_keycode() const override { return kInsert; }
  std::uint32_t fallback_v_keycode() const override { return kV; }

  static constexpr std::uint32_t kLeftControl = 29;
  static constexpr std::uint32_t kLeftShift = 42;
  static constexpr std::uint32_t kV = 47;
  static constexpr std::uint32_t kInsert = 110;

 private:
  WaylandVirtualKeyboard(std::shared_ptr<WaylandConnection> connection, xkb_context* context, xkb_keymap* keymap,
                         xkb_state* state);
  // Sends the key's new state and the modifiers that follow from it.
  std::optional<std::string> send(std::uint32_t keycode, bool pressed);

  std::shared_ptr<WaylandConnection> connection_;
  xkb_context* context_;
  xkb_keymap* keymap_;
  xkb_state* state_;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::mutex mutex_;
};

}  // namespace quorvel::platform::wayland
