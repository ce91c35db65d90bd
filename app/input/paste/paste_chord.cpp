#include "input/paste/paste_chord.h"

#include <vector>

#include <fmt/format.h>

#include "input/paste/clipboard_log.h"

namespace quorvel::input {

namespace {

struct HeldModifier {
  ChordModifier modifier;
  const char* release_error;
};

bool uses(PasteChord chord, HeldKey::Modifier modifier) {
  switch (chord) {
    case PasteChord::CtrlV:
      return modifier == HeldKey::Modifier::Control;
    case PasteChord::ShiftInsert:
      return modifier == HeldKey::Modifier::Shift;
    case PasteChord::CtrlShiftV:
      return modifier == HeldKey::Modifier::Control || modifier == HeldKey::Modifier::Shift;
  }
  return false;
}

// The held keys that would change or swallow the chord.
std::vector<HeldKey> in_the_way(SyntheticKeyboard& keyboard, PasteChord chord) {
  std::vector<HeldKey> keys = keyboard.held_keys();
  std::erase_if(keys, [&](const HeldKey& k) { return uses(chord, k.modifier); });
  return keys;
}

}  // namespace

PasteChord paste_chord_for(settings::PasteMethod method) {
  switch (method) {
    case settings::PasteMethod::ShiftInsert:
      return PasteChord::ShiftInsert;
    case settings::PasteMethod::CtrlShiftV:
      return PasteChord::CtrlShiftV;
    default:
      return PasteChord::CtrlV;
  }
}

std::string_view log_name(PasteChord chord) {
  switch (chord) {
    case PasteChord::CtrlV:
      return "CtrlV";
    case PasteChord::ShiftInsert:
      return "ShiftInsert";
    case PasteChord::CtrlShiftV:
      return "CtrlShiftV";
  }
  return "CtrlV";
}

std::optional<std::string> clear_held_keys(SyntheticKeyboard& keyboard, PasteChord chord, core::Clock& clock,
                                           const ChordTimings& timings) {
  const auto deadline = clock.now() + timings.held_keys_wait;
  std::vector<HeldKey> held = in_the_way(keyboard, chord);
  while (!held.empty() && clock.now() < deadline) {
    clock.sleep_for(timings.held_keys_poll);
    held = in_the_way(keyboard, chord);
  }
  for (const HeldKey& key : held) {
    if (key.modifier == HeldKey::Modifier::Plain) {
      kClipboardLog.warn("Key {} is still held; the paste keystroke may not reach the application",
                         key.keycode);
      continue;
    }
    kClipboardLog.info("Releasing held modifier key {} for the paste keystroke", key.keycode);
    if (auto e = keyboard.release_key(key.keycode)) return fmt::format("Failed to release a held key: {}", *e);
  }
  return std::nullopt;
}

std::optional<std::string> send_chord(SyntheticKeyboard& keyboard, PasteChord chord,
                                      const PasteKeycodeResolver& resolve_v, core::Clock& clock,
                                      ChordTimings timings, const KeystrokeTaken& taken) {
  std::vector<HeldModifier> held;  // in press order
  // Releases in reverse order; the first error of a release, if any.
  auto release_all = [&]() -> std::optional<std::string> {
    std::optional<std::string> first;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      if (auto e = keyboard.release(it->modifier); e && !first) first = fmt::format("{}{}", it->release_error, *e);
    }
    held.clear();
    return first;
  };
  auto press = [&](ChordModifier modifier, const char* press_error, const char* release_error) {
    if (auto e = keyboard.press(modifier)) return std::optional<std::string>(fmt::format("{}{}", press_error, *e));
    held.push_back({modifier, release_error});
    return std::optional<std::string>();
  };
  auto fail = [&](std::string error) {
    release_all();
    return std::optional<std::string>(std::move(error));
  };

  if (auto e = clear_held_keys(keyboard, chord, clock, timings)) return e;

  std::uint32_t key = 0;
  const char* click_error = "Failed to click V key: ";
  switch (chord) {
    case PasteChord::CtrlV:
      key = resolve_v();
      if (auto e = press(ChordModifier::Control, "Failed to press modifier key: ", "Failed to release modifier key: "))
        return fail(*e);
      break;
    case PasteChord::ShiftInsert:
      key = keyboard.insert_keycode();
      click_error = "Failed to click Insert key: ";
      if (auto e = press(ChordModifier::Shift, "Failed to press Shift key: ", "Failed to release Shift key: "))
        return fail(*e);
      break;
    case PasteChord::CtrlShiftV:
      key = resolve_v();
      if (auto e = press(ChordModifier::Control, "Failed to press modifier key: ", "Failed to release modifier key: "))
        return fail(*e);
      if (auto e = press(ChordModifier::Shift, "Failed to press Shift key: ", "Failed to release Shift key: "))
        return fail(*e);
      break;
  }
  if (auto e = keyboard.click(key)) return fail(fmt::format("{}{}", click_error, *e));
  if (taken) {
    taken(timings.hold);
  } else {
    clock.sleep_for(timings.hold);
  }
  return release_all();
}

}  // namespace quorvel::input
