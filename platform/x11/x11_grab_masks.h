#pragma once

// X modifier masks for key grabs. X state cannot tell left from right, so a hotkey's modifiers
// become the mask of their pairs; a grab is made once per combination of the lock modifiers
// (caps lock, num lock) so it fires whatever those are.

#include <X11/Xlib.h>

#include <vector>

#include "input/keys/modifiers.h"

namespace quorvel::platform::x11 {

struct ModifierMasks {
  unsigned alt = Mod1Mask;
  unsigned super = Mod4Mask;
  unsigned num_lock = Mod2Mask;
};

// The Mod bits that Alt, Super and Num_Lock occupy in the server's modifier map.
ModifierMasks read_modifier_masks(Display* display);

// The X mask of a hotkey's modifiers (fn has none and is ignored; callers refuse it first).
unsigned x_mask_of(kestrin_keys::Modifiers modifiers, const ModifierMasks& masks);

// `mask` with every combination of caps lock and num lock.
std::vector<unsigned> lock_variants(unsigned mask, const ModifierMasks& masks);

// The state of an X key event without the lock modifiers and buttons.
unsigned significant_state(unsigned state, const ModifierMasks& masks);

}  // namespace quorvel::platform::x11
