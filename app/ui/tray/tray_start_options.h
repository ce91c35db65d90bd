#pragma once

namespace quorvel::ui::tray {

// What the command line says about the tray, put in the shared state by the start-up:
// `no_tray` keeps the icon hidden whatever the settings say.
struct TrayStartOptions {
  bool no_tray = false;
};

}  // namespace quorvel::ui::tray
