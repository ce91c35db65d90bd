#pragma once

// Synthetic key events through the desktop portal's RemoteDesktop keyboard (GNOME, KDE Plasma):
// a session that asks for the keyboard alone, started once (the desktop may ask the user to
// allow it), then keys sent by keysym, so the desktop presses whichever key types it in the
// user's own layout. Key codes here are X keysyms. The portal cannot tell which keys the user
// holds, so none are reported. Where the portal keeps permissions (its version 2), the session
// asks for one kept until the user revokes it: the restore token of an earlier grant lets the
// desktop start it without asking, and the grant hands out the token for the next run.
//
//   auto keyboard = std::get<0>(PortalRemoteKeyboard::open(bus, stored_token));
//   keyboard->click(PortalRemoteKeyboard::kV);
//   store(keyboard->restore_token());

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "input/paste/synthetic_keyboard.h"
#include "wayland/portal/portal_bus.h"

namespace quorvel::platform::wayland::portal {

inline constexpr const char* kRemoteDesktopInterface = "org.freedesktop.portal.RemoteDesktop";

class PortalRemoteKeyboard final : public input::SyntheticKeyboard {
 public:
  // Why it cannot be: no portal, no remote desktop, the user refused (kDeclined), no keyboard
  // granted. `restore_token`: an earlier grant's token, or empty. `answer_limit`: how long the
  // user may take over the desktop's dialog.
  static std::variant<std::unique_ptr<PortalRemoteKeyboard>, std::string> open(
      std::shared_ptr<PortalBus> bus, const std::string& restore_token = {},
      std::chrono::milliseconds answer_limit = std::chrono::minutes(2));
  ~PortalRemoteKeyboard() override;

  std::optional<std::string> press(input::ChordModifier modifier) override;
  std::optional<std::string> release(input::ChordModifier modifier) override;
  std::optional<std::string> click(std::uint32_t keysym) override;
  std::optional<std::string> release_key(std::uint32_t keysym) override;
  std::vector<input::HeldKey> held_keys() override { return {}; }
  std::uint32_t insert_keycode() const override { return kInsert; }
  std::uint32_t fallback_v_keycode() const override { return kV; }
  // The token that restores this grant in a later run; empty where the portal keeps none.
  const std::string& restore_token() const { return restore_token_; }

  static constexpr std::uint32_t kControlL = 0xffe3;
  static constexpr std::uint32_t kShiftL = 0xffe1;
  static constexpr std::uint32_t kV = 0x76;
  static constexpr std::uint32_t kInsert = 0xff63;

 private:
  PortalRemoteKeyboard(std::shared_ptr<PortalBus> bus, std::string session);
  std::optional<std::string> send(std::uint32_t keysym, bool pressed);

  std::shared_ptr<PortalBus> bus_;
  std::string session_;
  std::string restore_token_;
};

inline constexpr const char* kDeclined = "remote keyboard input was declined in the desktop's dialog";

}  // namespace quorvel::platform::wayland::portal
