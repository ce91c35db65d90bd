#pragma once

// The tray menu's labels in English or Chinese, chosen from the UI language setting.

#include <optional>
#include <string>

namespace quorvel::ui::tray {

struct TrayStrings {
  std::string cancel;
  std::string check_updates;
  std::string copy_last_transcript;
  std::string model;
  std::string quit;
  std::string secure_input_warning;
  std::string shortcut_clash;  // "{{shortcut}}" stands for the refused shortcut
  std::string shortcut_without_keys;  // "{{entry}}": the binding's entry in the desktop's shortcut settings
  std::string settings;
  std::string unload_model;
  std::string update_ready;  // "{{version}}" stands for the waiting version
  bool operator==(const TrayStrings&) const = default;
};

// Chinese when the language's first subtag is "zh" or "yue" (any case, "_" or "-"), else English;
// no language counts as English.
TrayStrings tray_text(const std::optional<std::string>& language);

}  // namespace quorvel::ui::tray
