#pragma once

// The listener's per-event logic: turns raw events into KeyEvents, tracks which modifier keys are
// down (sides apart; the side already recorded is kept while the key is held) and decides which
// events to swallow. Runs on the tap thread; one mutex around all of it.

#include <memory>
#include <mutex>

#include "core/channel.h"
#include "input/keys/blocked_hotkeys.h"
#include "input/keys/key_event.h"
#include "input/keys/raw_event_source.h"

namespace quorvel::kestrin_keys {

// The modifier bit of a modifier key's virtual key code (54-56, 58-63); 0 for other codes.
std::uint32_t modifier_bit_of_keycode(std::uint16_t keycode);

// The tracked modifiers brought in line with a flag word: a pair whose flag is absent is
// cleared; a pair whose flag is present but whose sides are both clear gets its left bit. FN is
// left as it is.
Modifiers resync_modifiers(Modifiers tracked, std::uint64_t flags);

class TapState final : public RawEventHandler {
 public:
  TapState(core::Sender<KeyEvent> events, std::shared_ptr<BlockedHotkeys> blocked, RawEventSource& source);

  TapVerdict handle(const RawEvent& event) override;

 private:
  bool is_blocked(Modifiers current, std::optional<Key> key) const;
  void send(KeyEvent event);

  std::mutex mutex_;
  core::Sender<KeyEvent> events_;
  std::shared_ptr<BlockedHotkeys> blocked_;
  RawEventSource& source_;
  Modifiers tracked_;
};

}  // namespace quorvel::kestrin_keys
