#pragma once

// Managed where the desktop offers applications no global shortcuts: what the settings page tells
// the user to bind in the desktop's keyboard settings instead.

#include <string>

namespace quorvel::shortcut {

struct SystemShortcutsNotice {
  std::string text;
};

}  // namespace quorvel::shortcut
