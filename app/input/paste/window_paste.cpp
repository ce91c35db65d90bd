#include "input/paste/window_paste.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quorvel::input {

namespace {

constexpr WindowPaste kClipboardTerminal{PasteChord::CtrlShiftV, false};
// xterm and rxvt paste PRIMARY with Shift+Insert and have no default chord for CLIPBOARD.
constexpr WindowPaste kPrimaryTerminal{PasteChord::ShiftInsert, true};

// Terminals by their X11 WM_CLASS or their Wayland app id, lower case. VTE-based terminals,
// konsole, foot and the GPU terminals paste CLIPBOARD with Ctrl+Shift+V.
constexpr std::array<std::pair<std::string_view, WindowPaste>, 26> kTerminals{{
    {"gnome-terminal", kClipboardTerminal},
    {"gnome-terminal-server", kClipboardTerminal},
    {"xfce4-terminal", kClipboardTerminal},
    {"mate-terminal", kClipboardTerminal},
    {"tilix", kClipboardTerminal},
    {"terminator", kClipboardTerminal},
    {"lxterminal", kClipboardTerminal},
    {"sakura", kClipboardTerminal},
    {"guake", kClipboardTerminal},
    {"x-terminal-emulator", kClipboardTerminal},
    {"konsole", kClipboardTerminal},
    {"alacritty", kClipboardTerminal},
    {"kitty", kClipboardTerminal},
    {"org.wezfurlong.wezterm", kClipboardTerminal},
    {"terminology", kClipboardTerminal},
    {"qterminal", kClipboardTerminal},
    {"foot", kClipboardTerminal},
    {"footclient", kClipboardTerminal},
    {"org.gnome.terminal", kClipboardTerminal},
    {"org.gnome.console", kClipboardTerminal},
    {"kgx", kClipboardTerminal},
    {"org.kde.konsole", kClipboardTerminal},
    {"com.gexperts.tilix", kClipboardTerminal},
    {"xterm", kPrimaryTerminal},
    {"uxterm", kPrimaryTerminal},
    {"urxvt", kPrimaryTerminal},
}};

bool same_without_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<WindowPaste> terminal_paste(std::string_view window_class) {
  for (const auto& [name, paste] : kTerminals) {
    if (same_without_case(name, window_class)) return paste;
  }
  return std::nullopt;
}

WindowPaste paste_for_window(settings::PasteMethod method, std::string_view window_class) {
  return terminal_paste(window_class).value_or(WindowPaste{paste_chord_for(method), false});
}

bool is_terminal(const FocusedTarget& target) { return target.terminal || terminal_paste(target.application); }

WindowPaste paste_for_application(settings::PasteMethod method, const FocusedTarget& target) {
  if (auto paste = terminal_paste(target.application)) return *paste;
  return target.terminal ? kClipboardTerminal : WindowPaste{paste_chord_for(method), false};
}

WindowPaste paste_for_unnamed_window(settings::PasteMethod method) {
  if (method == settings::PasteMethod::CtrlShiftV) return {PasteChord::CtrlShiftV, false};
  return {PasteChord::ShiftInsert, true};
}

}  // namespace quorvel::input
