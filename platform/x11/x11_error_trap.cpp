#include "x11/x11_error_trap.h"

#include <map>
#include <mutex>

#include "core/log.h"

namespace quorvel::platform::x11 {

namespace {

constexpr quorvel::core::log::Logger kLog{"quorvel_lib::platform::x11"};

std::mutex& traps_mutex() {
  static std::mutex m;
  return m;
}

// First error per trapped connection.
std::map<Display*, int>& traps() {
  static std::map<Display*, int> t;
  return t;
}

int handle_error(Display* display, XErrorEvent* error) {
  {
    std::lock_guard lock(traps_mutex());
    auto found = traps().find(display);
    if (found != traps().end()) {
      if (found->second == Success) found->second = error->error_code;
      return 0;
    }
  }
  char text[128] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  kLog.warn("X error {} ({}) for request {}.{}", static_cast<int>(error->error_code), text,
            static_cast<int>(error->request_code), static_cast<int>(error->minor_code));
  return 0;
}

// Xlib's default prints and ends the process; the per-connection exit handler decides instead.
int handle_io_error(Display*) { return 0; }

void on_connection_lost(Display* display, void* lost) {
  kLog.warn("The connection to the X server {} broke", DisplayString(display));
  if (lost) static_cast<std::atomic<bool>*>(lost)->store(true);
}

}  // namespace

void install_x11_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(handle_error);
    XSetIOErrorHandler(handle_io_error);
  });
}

void survive_connection_loss(Display* display, std::atomic<bool>* lost) {
  XSetIOErrorExitHandler(display, on_connection_lost, lost);
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
  install_x11_error_handler();
  std::lock_guard lock(traps_mutex());
  traps()[display_] = Success;
}

X11ErrorTrap::~X11ErrorTrap() {
  XSync(display_, False);
  std::lock_guard lock(traps_mutex());
  traps().erase(display_);
}

int X11ErrorTrap::sync() {
  XSync(display_, False);
  std::lock_guard lock(traps_mutex());
  return traps()[display_];
}

}  // namespace quorvel::platform::x11
