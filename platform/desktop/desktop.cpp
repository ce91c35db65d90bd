#include "desktop/desktop.h"

namespace quorvel::desktop {

const char* theme_name(Theme theme) { return theme == Theme::Dark ? "Dark" : "Light"; }

std::string window_not_found_text(std::string_view label) {
  return "window `" + std::string(label) + "` not found";
}

}  // namespace quorvel::desktop
