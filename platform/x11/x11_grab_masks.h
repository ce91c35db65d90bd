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
  // The bit the right Alt key sets: Alt's own, or Mod5 where the layout makes it AltGr
  // (ISO_Level3_Shift, as German, French or Nordic layouts do).
  unsigned option_right = Mod1Mask;
};

// The Mod bits that Alt, right Alt (or AltGr), Super and Num_Lock occupy in the server's
// modifier map.
ModifierMasks read_modifier_masks(Display* display);

// The X mask of a hotkey's modifiers (fn has none and is ignored; callers refuse it first): a
// right-option-only hotkey uses the right Alt key's bit, any other option the left Alt's.
unsigned x_mask_of(kestrin_keys::Modifiers modifiers, const ModifierMasks& masks);

// The masks that withhold a hotkey: x_mask_of, and for an option of either side on a layout
// whose right Alt is AltGr also the mask with AltGr's bit.
std::vector<unsigned> x_masks_of(kestrin_keys::Modifiers modifiers, const ModifierMasks& masks);

// `mask` with every combination of caps lock and num lock.
std::vector<unsigned> lock_variants(unsigned mask, const ModifierMasks& masks);

// The state of an X key event without the lock modifiers and buttons.
unsigned significant_state(unsigned state, const ModifierMasks& masks);

}  // namespace quorvel::platform::x11
