#pragma once

// The keystroke that makes the focused application paste, chosen by the paste-method setting,
// and how it is sent.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "input/paste/synthetic_keyboard.h"
#include "settings/enums.h"

namespace quorvel::input {

enum class PasteChord : std::uint8_t { CtrlV, ShiftInsert, CtrlShiftV };

// shift_insert -> ShiftInsert, ctrl_shift_v -> CtrlShiftV, every other method -> CtrlV.
PasteChord paste_chord_for(settings::PasteMethod method);
// "CtrlV", "ShiftInsert", "CtrlShiftV".
std::string_view log_name(PasteChord chord);

// The key that types "v" in the current layout; always gives a code.
using PasteKeycodeResolver = std::function<std::uint32_t()>;

struct ChordTimings {
  // How long the modifiers stay down after the key click.
  std::chrono::milliseconds hold{100};
  // How long keys the user still holds may delay the chord, and how often they are looked at.
  std::chrono::milliseconds held_keys_wait{800};
  std::chrono::milliseconds held_keys_poll{10};
};

// Waits for the keys in the chord's way to be let go (up to `timings.held_keys_wait`), then
// releases the modifiers among them still held; the error of a failed release.
std::optional<std::string> clear_held_keys(SyntheticKeyboard& keyboard, PasteChord chord, core::Clock& clock,
                                           const ChordTimings& timings);

// Waits up to the given time for the focused application to have taken the keystroke (it read
// the pasted text, so it has looked at the modifiers as well).
using KeystrokeTaken = std::function<void(std::chrono::milliseconds limit)>;

// Sends the chord once no key is held down any more, so that a held Alt or Super does not turn
// it into another chord, and a held hotkey (whose grab takes every key) has been let go. Keys
// still held after the wait: the modifiers other than the chord's own are released (and not
// pressed again, so none stays stuck should the user let go meanwhile); ordinary keys are left.
// The modifiers stay down for `timings.hold` after the key, for applications that look at them
// late; `taken`, when given, ends that hold as soon as the application has taken the keystroke,
// so a modifier is down no longer than needed. On a failed step no further key goes down, every
// modifier already down is released again, and the failed step's error ("Failed to click V key:
// {}", ...) is returned.
std::optional<std::string> send_chord(SyntheticKeyboard& keyboard, PasteChord chord,
                                      const PasteKeycodeResolver& resolve_v, core::Clock& clock,
                                      ChordTimings timings = {}, const KeystrokeTaken& taken = {});

}  // namespace quorvel::input
