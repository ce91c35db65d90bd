#pragma once

// The checks a shortcut text passes before the shell back end registers it as a system hotkey:
// not blank, no fn key, at least one key besides the modifiers, and accepted by the system
// hotkey parser.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shortcut/shortcut_backend.h"

namespace quorvel::shortcut {

// The parser's error text for a shortcut text it cannot read, or nothing.
using ShellShortcutParseCheck = std::function<std::optional<std::string>(const std::string& text)>;

ShortcutError validate_shell_shortcut(const std::string& text, const ShellShortcutParseCheck& parse);

}  // namespace quorvel::shortcut
