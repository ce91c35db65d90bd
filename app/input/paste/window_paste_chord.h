#pragma once

// The paste keystroke for the focused window: terminal emulators paste with their own chord (in
// a terminal Ctrl+V inserts the next key literally), every other window with the paste method's.
//
//   PasteChord chord = paste_chord_for_window(settings.paste_method, "Xfce4-terminal");  // CtrlShiftV

#include <optional>
#include <string_view>

#include "input/paste/paste_chord.h"
#include "settings/enums.h"

namespace quorvel::input {

// The chord of a terminal whose WM_CLASS class (or instance) is `window_class`, compared without
// case; none for any other window.
std::optional<PasteChord> terminal_paste_chord(std::string_view window_class);

// The terminal's chord for a window in the table, else paste_chord_for(method).
PasteChord paste_chord_for_window(settings::PasteMethod method, std::string_view window_class);

}  // namespace quorvel::input
