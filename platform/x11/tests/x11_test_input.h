#pragma once

// Test-side X clients: synthetic input through XTest, and a focused window that records the
// keys it receives.

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvel::platform::x11::testing {

// Evdev key codes of the keys the tests press.
inline constexpr unsigned kAltL = 64, kAltR = 108, kControlL = 37, kControlR = 105, kShiftL = 50, kSuperL = 133,
                          kCapsLock = 66, kSpace = 65, kKeyA = 38, kKeyZ = 52, kEscape = 9, kDelete = 119,
                          kBackSpace = 22, kLeft = 113, kKeypad0 = 90, kF1 = 67, kMinus = 20;

class XTestInput {
 public:
  explicit XTestInput(const std::string& display_name);
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  void key(unsigned keycode, bool press);
  void tap(unsigned keycode);
  void button(unsigned number, bool press);
  // Waits until the server has processed everything sent.
  void sync();
  Display* display() const { return display_; }

 private:
  Display* display_;
};

// A mapped window holding the input focus; records the key codes of its KeyPress events.
class FocusedWindow {
 public:
  explicit FocusedWindow(const std::string& display_name);
  ~FocusedWindow();
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;

  // The key codes pressed in this window up to, not including, the first press of `sentinel`;
  // empty with a failure added when it does not come within `limit`.
  std::vector<unsigned> presses_until(unsigned sentinel, std::chrono::milliseconds limit);

 private:
  Display* display_;
  Window window_;
};

// A mapped, focused application window that pastes on Ctrl+V: it converts CLIPBOARD to
// UTF8_STRING and keeps the text.
class PastingWindow {
 public:
  explicit PastingWindow(const std::string& display_name);
  ~PastingWindow();
  PastingWindow(const PastingWindow&) = delete;
  PastingWindow& operator=(const PastingWindow&) = delete;

  // Serves its events until one paste has been read; the text pasted ("(refused)" when the
  // owner refused the conversion).
  std::string wait_for_paste();

 private:
  Display* display_;
  Window window_;
};

}  // namespace quorvel::platform::x11::testing
