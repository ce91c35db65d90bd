#include "shell/desktop_app/desktop_facilities.h"

#include <string>
#include <variant>

#include "commands/path_opener.h"
#include "commands/portable_mode_state.h"
#include "core/log.h"
#include "input/paste/synthetic_input_opener.h"
#include "shell/portable_mode.h"
#include "x11/x11_paste_facilities.h"
#include "x11/x11_synthetic_keyboard.h"
#include "x11/x11_workspace.h"

namespace quorvel::shell::desktop_app {
namespace {

constexpr core::log::Logger kLog{"quorvel_lib"};

}  // namespace

void install_desktop_facilities(const core::AppHandle& app) {
  if (const auto error = platform::x11::install_x11_paste_facilities(app, "")) {
    kLog.error("Pasting is not available: {}", *error);
  }
  app.manage(std::make_shared<input::SyntheticInputOpener>(
      input::SyntheticInputOpener{[] { return platform::x11::open_synthetic_input_system(""); }}));
  const auto keyboard = platform::x11::initialize_x11_keyboard_input(app, "");
  if (const auto* error = std::get_if<std::string>(&keyboard)) {
    kLog.warn("Synthetic key input is not available, pastes only copy: {}", *error);
  }
  if (const auto error = platform::x11::install_x11_workspace(app, "")) {
    kLog.warn("The running applications cannot be followed: {}", *error);
  }
  app.manage<commands::PathOpener>(std::make_shared<commands::ProgramPathOpener>());
  app.manage(std::make_shared<commands::PortableModeState>(commands::PortableModeState{detect_portable_mode()}));
}

}  // namespace quorvel::shell::desktop_app
