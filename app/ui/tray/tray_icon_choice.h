#pragma once

// Which of the eight tray images shows a dictation state.

#include <cstdint>
#include <string>

namespace quorvel::ui::tray {

enum class TrayIconState : std::uint8_t { Idle = 0, Recording = 1, Transcribing = 2 };

// A path relative to the resource folder, e.g. "tray/tray_idle_dark.png". The "_dark"
// images are drawn dark for a light theme; the warning image shows only while idle.
std::string select_tray_icon(TrayIconState state, bool shortcuts_blocked, bool light_theme);

}  // namespace quorvel::ui::tray
