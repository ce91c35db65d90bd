#pragma once

// X protocol errors without Xlib's default of ending the process. A trap records the first error
// raised on its connection while it lives; errors on connections without a trap are logged.
//
//   X11ErrorTrap trap(display);
//   XGrabKey(display, ...);
//   if (int code = trap.sync(); code == BadAccess) ...

#include <X11/Xlib.h>

#include <atomic>

namespace quorvel::platform::x11 {

class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

  // Waits until the server has handled every request so far; the first error code since the
  // trap was set (Success when none).
  int sync();

 private:
  Display* display_;
};

// Installs the process-wide handlers; called by every connection this layer opens.
void install_x11_error_handler();

// Makes a broken connection to `display` end its user's loop instead of the process; `lost`
// (may be null) is set when it breaks.
void survive_connection_loss(Display* display, std::atomic<bool>* lost);

}  // namespace quorvel::platform::x11
