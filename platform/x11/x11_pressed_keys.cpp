#include "x11/x11_pressed_keys.h"

#include <X11/Xatom.h>

#include <algorithm>

namespace quorvel::platform::x11 {

X11PressedKeys::X11PressedKeys(Display* display)
    : display_(display),
      root_(DefaultRootWindow(display)),
      property_(XInternAtom(display, "_QUORVEL_PRESSED_KEYS", False)) {}

std::vector<unsigned> X11PressedKeys::take_left_over() {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned> left;
  // Deleted as it is read, so two runs starting together do not both take it.
  if (XGetWindowProperty(display_, root_, property_, 0, 256, True, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_CARDINAL && format == 32) {
    // Format 32 arrives as longs.
    const auto* codes = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      if (codes[i] >= 8 && codes[i] < 256) left.push_back(static_cast<unsigned>(codes[i]));
    }
  }
  if (data) XFree(data);
  return left;
}

void X11PressedKeys::pressing(unsigned keycode) {
  if (std::find(down_.begin(), down_.end(), keycode) != down_.end()) return;
  down_.push_back(keycode);
  write();
}

void X11PressedKeys::released(unsigned keycode) {
  const auto found = std::find(down_.begin(), down_.end(), keycode);
  if (found == down_.end()) return;
  down_.erase(found);
  write();
}

void X11PressedKeys::write() {
  if (down_.empty()) {
    XDeleteProperty(display_, root_, property_);
    return;
  }
  std::vector<long> codes(down_.begin(), down_.end());
  XChangeProperty(display_, root_, property_, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(codes.data()), static_cast<int>(codes.size()));
}

}  // namespace quorvel::platform::x11
