#pragma once

// How the focused window pastes: terminal emulators paste with their own chord (in a terminal
// Ctrl+V inserts the next key literally), and xterm-like ones paste the PRIMARY selection rather
// than CLIPBOARD; every other window pastes CLIPBOARD with the paste method's chord. A window the
// desktop does not name gets Shift+Insert, which GTK, Qt and browser fields take as a paste of
// CLIPBOARD and terminals as one of PRIMARY, both of which then hold the text.
//
//   WindowPaste paste = paste_for_window(settings.paste_method, "XTerm");  // ShiftInsert, PRIMARY

#include <optional>
#include <string_view>

#include "input/paste/paste_chord.h"
#include "input/target/focused_target.h"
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

// The application the accessibility bus names is a terminal: its focused object says so, or its
// name is a terminal's in the table.
bool is_terminal(const FocusedTarget& target);

// The paste of the application the accessibility bus names: a terminal's by its name in the
// table, Ctrl+Shift+V for another terminal, else paste_chord_for(method) on CLIPBOARD.
WindowPaste paste_for_application(settings::PasteMethod method, const FocusedTarget& target);

// The paste of a window nothing names: Shift+Insert on both selections, unless the method asks
// for Ctrl+Shift+V (which stays, on CLIPBOARD).
WindowPaste paste_for_unnamed_window(settings::PasteMethod method);

}  // namespace quorvel::input
