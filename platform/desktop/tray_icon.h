#pragma once

// The application's icon in the desktop's tray (a StatusNotifierItem). A desktop without a tray
// host still gets an icon object whose calls succeed; nothing is then shown.

#include <filesystem>
#include <functional>
#include <string>

#include "desktop/status.h"
#include "desktop/tray_menu.h"

namespace quorvel::desktop {

struct TrayOptions {
  std::string id;
  std::filesystem::path icon;  // a PNG file
  std::string tooltip;
  // Called on the main thread with the id of an activated menu entry.
  std::function<void(const std::string& id)> on_menu_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Fails, keeping the shown image, when the file is missing or not a decodable image.
  virtual Status set_icon(const std::filesystem::path& png) = 0;
  // Replaces the whole menu.
  virtual Status set_menu(const Menu& menu) = 0;
  // Tray hosts show the title where a tooltip would be.
  virtual Status set_tooltip(const std::string& text) = 0;
  virtual Status set_visible(bool visible) = 0;
  // The text of the shown menu's entry `id`.
  virtual Result<std::string> entry_text(const std::string& id) = 0;
};

}  // namespace quorvel::desktop
