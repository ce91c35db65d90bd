#include "input/paste/window_paste_chord.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quorvel::input {

namespace {

// Terminals by their WM_CLASS, lower case. VTE-based terminals, konsole and the GPU terminals
// paste CLIPBOARD with Ctrl+Shift+V.
constexpr std::array<std::pair<std::string_view, PasteChord>, 16> kTerminals{{
    {"gnome-terminal", PasteChord::CtrlShiftV},
    {"gnome-terminal-server", PasteChord::CtrlShiftV},
    {"xfce4-terminal", PasteChord::CtrlShiftV},
    {"mate-terminal", PasteChord::CtrlShiftV},
    {"tilix", PasteChord::CtrlShiftV},
    {"terminator", PasteChord::CtrlShiftV},
    {"lxterminal", PasteChord::CtrlShiftV},
    {"sakura", PasteChord::CtrlShiftV},
    {"guake", PasteChord::CtrlShiftV},
    {"x-terminal-emulator", PasteChord::CtrlShiftV},
    {"konsole", PasteChord::CtrlShiftV},
    {"alacritty", PasteChord::CtrlShiftV},
    {"kitty", PasteChord::CtrlShiftV},
    {"org.wezfurlong.wezterm", PasteChord::CtrlShiftV},
    {"terminology", PasteChord::CtrlShiftV},
    {"qterminal", PasteChord::CtrlShiftV},
}};

bool same_without_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<PasteChord> terminal_paste_chord(std::string_view window_class) {
  for (const auto& [name, chord] : kTerminals) {
    if (same_without_case(name, window_class)) return chord;
  }
  return std::nullopt;
}

PasteChord paste_chord_for_window(settings::PasteMethod method, std::string_view window_class) {
  return terminal_paste_chord(window_class).value_or(paste_chord_for(method));
}

}  // namespace quorvel::input
