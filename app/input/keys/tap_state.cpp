#include "input/keys/tap_state.h"

namespace quorvel::kestrin_keys {

namespace {

struct FlagPair {
  std::uint64_t flag;
  ModifierPair pair;
};

constexpr FlagPair kFlagPairs[] = {
    {event_flags::kControl, kControlPair},
    {event_flags::kShift, kShiftPair},
    {event_flags::kCommand, kCommandPair},
    {event_flags::kAlternate, kOptionPair},
};

Modifiers with_fn(Modifiers m, bool fn) { return fn ? m.with(Modifiers::FN) : m.without(Modifiers::FN); }

std::optional<Key> mouse_key(RawEventType type) {
  switch (type) {
    case RawEventType::LeftMouseDown:
    case RawEventType::LeftMouseUp:
      return Key::MouseLeft;
    case RawEventType::RightMouseDown:
    case RawEventType::RightMouseUp:
      return Key::MouseRight;
    default:
      return std::nullopt;
  }
}

std::optional<Key> other_mouse_key(std::int64_t button) {
  switch (button) {
    case 2:
      return Key::MouseMiddle;
    case 3:
      return Key::MouseX1;
    case 4:
      return Key::MouseX2;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::uint32_t modifier_bit_of_keycode(std::uint16_t keycode) {
  switch (keycode) {
    case 54:
      return Modifiers::CMD_RIGHT;
    case 55:
      return Modifiers::CMD_LEFT;
    case 56:
      return Modifiers::SHIFT_LEFT;
    case 58:
      return Modifiers::OPT_LEFT;
    case 59:
      return Modifiers::CTRL_LEFT;
    case 60:
      return Modifiers::SHIFT_RIGHT;
    case 61:
      return Modifiers::OPT_RIGHT;
    case 62:
      return Modifiers::CTRL_RIGHT;
    case 63:
      return Modifiers::FN;
    default:
      return 0;
  }
}

Modifiers resync_modifiers(Modifiers tracked, std::uint64_t flags) {
  for (const FlagPair& p : kFlagPairs) {
    if ((flags & p.flag) == 0) tracked = tracked.without(p.pair.both());
  }
  for (const FlagPair& p : kFlagPairs) {
    if ((flags & p.flag) != 0 && !tracked.intersects(p.pair.both())) tracked = tracked.with(p.pair.left);
  }
  return tracked;
}

TapState::TapState(core::Sender<KeyEvent> events, std::shared_ptr<BlockedHotkeys> blocked, RawEventSource& source)
    : events_(std::move(events)), blocked_(std::move(blocked)), source_(source) {}

bool TapState::is_blocked(Modifiers current, std::optional<Key> key) const {
  return blocked_ && blocked_->is_blocked(current, key);
}

void TapState::send(KeyEvent event) {
  // The owner may be gone; the event is then dropped.
  events_.send(std::move(event));
}

TapVerdict TapState::handle(const RawEvent& event) {
  if (event.type == RawEventType::TapDisabledByTimeout || event.type == RawEventType::TapDisabledByUserInput) {
    source_.reenable();
    const std::uint64_t flags = source_.current_flags();
    std::lock_guard lock(mutex_);
    tracked_ = resync_modifiers(tracked_, flags);
    return TapVerdict::Pass;
  }

  const bool fn = (event.flags & event_flags::kSecondaryFn) != 0;
  std::lock_guard lock(mutex_);
  bool swallow = false;

  if (event.type == RawEventType::FlagsChanged) {
    if (const std::uint32_t bit = modifier_bit_of_keycode(event.keycode); bit != 0) {
      const bool press = !tracked_.contains(bit);
      tracked_ = press ? tracked_.with(bit) : tracked_.without(bit);
      const Modifiers m = with_fn(tracked_, fn);
      send(KeyEvent{m, std::nullopt, press, Modifiers(bit)});
      swallow = press && is_blocked(m, std::nullopt);
    } else if (const auto key = keycode_to_key(event.keycode)) {
      const Modifiers m = with_fn(tracked_, fn);
      send(KeyEvent{m, key, (event.flags & event_flags::kAlphaShift) != 0, std::nullopt});
      swallow = is_blocked(m, key);
    }
    return swallow ? TapVerdict::Swallow : TapVerdict::Pass;
  }

  tracked_ = resync_modifiers(tracked_, event.flags);
  const Modifiers m = with_fn(tracked_, fn);
  switch (event.type) {
    case RawEventType::KeyDown:
    case RawEventType::KeyUp:
      if (const auto key = keycode_to_key(event.keycode)) {
        send(KeyEvent{m, key, event.type == RawEventType::KeyDown, std::nullopt});
        swallow = is_blocked(m, key);
      }
      break;
    case RawEventType::LeftMouseDown:
    case RawEventType::RightMouseDown:
    case RawEventType::LeftMouseUp:
    case RawEventType::RightMouseUp:
      if (!m.empty()) {
        const bool down = event.type == RawEventType::LeftMouseDown || event.type == RawEventType::RightMouseDown;
        send(KeyEvent{m, mouse_key(event.type), down, std::nullopt});
      }
      break;
    case RawEventType::OtherMouseDown:
    case RawEventType::OtherMouseUp:
      if (const auto key = other_mouse_key(event.button)) {
        send(KeyEvent{m, key, event.type == RawEventType::OtherMouseDown, std::nullopt});
      }
      break;
    default:
      break;
  }
  return swallow ? TapVerdict::Swallow : TapVerdict::Pass;
}

}  // namespace quorvel::kestrin_keys
