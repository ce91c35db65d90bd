#include "shortcut/shortcut_backend.h"

#include <algorithm>
#include <cctype>

#include "input/keys/hotkey.h"

namespace quorvel::shortcut {

ShortcutError validate_kestrin_keys_text(const std::string& text) {
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; })) {
    return "Shortcut cannot be empty";
  }
  auto parsed = kestrin_keys::parse_hotkey(text);
  if (!parsed) return "Invalid shortcut for KestrinKeys: " + parsed.error().message();
  return std::nullopt;
}

}  // namespace quorvel::shortcut
