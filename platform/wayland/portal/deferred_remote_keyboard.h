#pragma once

// The portal's remote keyboard, asked for only when a keystroke first needs it and on a thread
// of its own, so that nothing waits on the desktop's consent dialog but the paste that needs the
// keyboard. A keystroke waits a bounded time for the answer; one that comes later serves the next
// paste. A keystroke that waited for the grant first lets the desktop give the focus back from
// its dialog. A grant is kept for the run; a declined dialog is not shown again in this run; a
// session the desktop ends is asked for again at the next keystroke. Where the portal keeps
// permissions, the grant's restore token goes to the store and is offered at the next run's
// first keystroke, so the desktop need not ask again.
//
//   auto keyboard = std::make_unique<DeferredRemoteKeyboard>(bus, RemoteKeyboardGrantStore{load, save});
//   keyboard->click(PortalRemoteKeyboard::kV);  // the first one asks the desktop

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "wayland/portal/portal_remote_keyboard.h"

namespace quorvel::platform::wayland::portal {

// Where the restore token is kept between runs; either may be empty (nothing kept).
struct RemoteKeyboardGrantStore {
  std::function<std::string()> load;  // "" when none is kept
  std::function<void(const std::string& token)> save;
};

struct DeferredKeyboardTimings {
  // How long the desktop's dialog may wait for the user.
  std::chrono::milliseconds answer_limit = std::chrono::minutes(2);
  // How long a keystroke waits for that answer before it fails (the request goes on).
  std::chrono::milliseconds keystroke_wait = std::chrono::seconds(30);
  // How long a keystroke that waited for the answer lets the desktop take its dialog away and
  // give the focus back to the window the keys are for: keys sent at once can reach the closing
  // dialog, or no window, instead.
  std::chrono::milliseconds focus_return = std::chrono::milliseconds(500);
};

class DeferredRemoteKeyboard final : public input::SyntheticKeyboard {
 public:
  DeferredRemoteKeyboard(std::shared_ptr<PortalBus> bus, RemoteKeyboardGrantStore store,
                         DeferredKeyboardTimings timings = {});

  // Asks the desktop at the first call and waits for its answer within the keystroke's bound.
  std::optional<std::string> ready() override;
  std::optional<std::string> press(input::ChordModifier modifier) override;
  std::optional<std::string> release(input::ChordModifier modifier) override;
  std::optional<std::string> click(std::uint32_t keysym) override;
  std::optional<std::string> release_key(std::uint32_t keysym) override;
  std::vector<input::HeldKey> held_keys() override { return {}; }
  std::uint32_t insert_keycode() const override { return PortalRemoteKeyboard::kInsert; }
  std::uint32_t fallback_v_keycode() const override { return PortalRemoteKeyboard::kV; }

  struct Grant;

 private:
  // The granted keyboard, asking for it first if `may_ask`; else why there is none now.
  std::variant<std::shared_ptr<PortalRemoteKeyboard>, std::string> keyboard(bool may_ask);
  // Presses may ask; releases never do, so a failed chord does not open the dialog again.
  std::optional<std::string> with_keyboard(bool may_ask,
                                           const std::function<std::optional<std::string>(PortalRemoteKeyboard&)>& send);

  std::shared_ptr<Grant> grant_;
};

}  // namespace quorvel::platform::wayland::portal
