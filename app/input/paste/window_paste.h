#pragma once

// How the focused window pastes: terminal emulators paste with their own chord (in a terminal
// Ctrl+V inserts the next key literally), and xterm-like ones paste the PRIMARY selection rather
// than CLIPBOARD; every other window pastes CLIPBOARD with the paste method's chord.
//
//   WindowPaste paste = paste_for_window(settings.paste_method, "XTerm");  // ShiftInsert, PRIMARY

#include <optional>
#include <string_view>

#include "input/paste/paste_chord.h"
#include "settings/enums.h"

namespace quorvel::input {

struct WindowPaste {
  PasteChord chord;
  // The chord pastes PRIMARY, so the text has to be offered there too.
  bool reads_primary = false;
  friend bool operator==(const WindowPaste&, const WindowPaste&) = default;
};

// The paste of a terminal whose WM_CLASS class (on X11) or app id (on Wayland) is
// `window_class`, compared without case; none for any other window.
std::optional<WindowPaste> terminal_paste(std::string_view window_class);

// The terminal's paste for a window in the table, else paste_chord_for(method) on CLIPBOARD.
WindowPaste paste_for_window(settings::PasteMethod method, std::string_view window_class);

}  // namespace quorvel::input
