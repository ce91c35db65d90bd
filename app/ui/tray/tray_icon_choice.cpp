#include "ui/tray/tray_icon_choice.h"

namespace quorvel::ui::tray {

std::string select_tray_icon(TrayIconState state, bool shortcuts_blocked, bool light_theme) {
  const char* base = "tray_idle";
  switch (state) {
    case TrayIconState::Idle:
      base = shortcuts_blocked ? "tray_idle_warning" : "tray_idle";
      break;
    case TrayIconState::Recording:
      base = "tray_recording";
      break;
    case TrayIconState::Transcribing:
      base = "tray_transcribing";
      break;
  }
  return std::string("tray/") + base + (light_theme ? "_dark" : "") + ".png";
}

}  // namespace quorvel::ui::tray
