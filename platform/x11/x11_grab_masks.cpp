#include "x11/x11_grab_masks.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace quorvel::platform::x11 {

namespace {

unsigned mask_holding(XModifierKeymap* map, Display* display, KeySym keysym) {
  for (int mod = 0; mod < 8; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
      if (code != 0 && XkbKeycodeToKeysym(display, code, 0, 0) == keysym) return 1u << mod;
    }
  }
  return 0;
}

}  // namespace

ModifierMasks read_modifier_masks(Display* display) {
  ModifierMasks masks;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return masks;
  if (unsigned m = mask_holding(map, display, XK_Alt_L)) masks.alt = m;
  masks.option_right = masks.alt;
  if (unsigned m = mask_holding(map, display, XK_Alt_R)) {
    masks.option_right = m;
  } else if (unsigned level3 = mask_holding(map, display, XK_ISO_Level3_Shift)) {
    masks.option_right = level3;
  }
  if (unsigned m = mask_holding(map, display, XK_Super_L)) masks.super = m;
  if (unsigned m = mask_holding(map, display, XK_Num_Lock)) masks.num_lock = m;
  XFreeModifiermap(map);
  return masks;
}

unsigned x_mask_of(kestrin_keys::Modifiers modifiers, const ModifierMasks& masks) {
  using kestrin_keys::Modifiers;
  unsigned mask = 0;
  if (modifiers.intersects(Modifiers::CTRL)) mask |= ControlMask;
  if (modifiers.intersects(Modifiers::SHIFT)) mask |= ShiftMask;
  if (modifiers.contains(Modifiers::OPT_RIGHT) && !modifiers.contains(Modifiers::OPT_LEFT)) {
    mask |= masks.option_right;
  } else if (modifiers.intersects(Modifiers::OPT)) {
    mask |= masks.alt;
  }
  if (modifiers.intersects(Modifiers::CMD)) mask |= masks.super;
  return mask;
}

std::vector<unsigned> x_masks_of(kestrin_keys::Modifiers modifiers, const ModifierMasks& masks) {
  using kestrin_keys::Modifiers;
  const unsigned mask = x_mask_of(modifiers, masks);
  if (masks.option_right == masks.alt || !modifiers.contains(Modifiers::OPT)) return {mask};
  return {mask, (mask & ~masks.alt) | masks.option_right};
}

std::vector<unsigned> lock_variants(unsigned mask, const ModifierMasks& masks) {
  return {mask, mask | LockMask, mask | masks.num_lock, mask | LockMask | masks.num_lock};
}

unsigned significant_state(unsigned state, const ModifierMasks& masks) {
  return state & (ControlMask | ShiftMask | masks.alt | masks.super | masks.option_right);
}

}  // namespace quorvel::platform::x11
