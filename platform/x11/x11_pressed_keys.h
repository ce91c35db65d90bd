#pragma once

// The keys the synthetic keyboard holds down, written on the X server itself (a property of the
// root window) before each goes down and after it comes up. The server keeps a synthetic key down
// after its client is gone, so a run that ended between a press and its release (killed in the
// paste keystroke's hold) leaves that key held for every application; the next run's keyboard
// finds it recorded and lets go of it, and of no key it did not press.
//
//   X11PressedKeys pressed(display);
//   for (unsigned code : pressed.take_left_over()) ...;  // at the start
//   pressed.pressing(37); press(37); release(37); pressed.released(37);

#include <X11/Xlib.h>

#include <vector>

namespace quorvel::platform::x11 {

class X11PressedKeys {
 public:
  explicit X11PressedKeys(Display* display);

  // The keys an earlier run recorded and never released; the record is emptied.
  std::vector<unsigned> take_left_over();
  // Before `keycode` goes down, on the same connection.
  void pressing(unsigned keycode);
  // After it came up.
  void released(unsigned keycode);

 private:
  void write();

  Display* display_;
  Window root_;
  Atom property_;
  std::vector<unsigned> down_;
};

}  // namespace quorvel::platform::x11
