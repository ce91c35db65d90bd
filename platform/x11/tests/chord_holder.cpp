// Sends the paste chord through the application's X11 keyboard on the display named by its
// argument, with a hold that outlasts any test: it holds Control until it is killed.

#include <chrono>
#include <cstdio>

#include "core/clock.h"
#include "input/paste/paste_chord.h"
#include "x11/x11_synthetic_keyboard.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto opened = quorvel::platform::x11::X11SyntheticKeyboard::open(argv[1]);
  if (opened.index() != 0) {
    std::fprintf(stderr, "%s\n", std::get<1>(opened).c_str());
    return 1;
  }
  auto& keyboard = *std::get<0>(opened);
  quorvel::core::SystemClock clock;
  quorvel::input::send_chord(keyboard, quorvel::input::PasteChord::CtrlV, [&] { return keyboard.fallback_v_keycode(); },
                             clock, {.hold = std::chrono::hours(1)});
  return 0;
}
