#include "input/keys/hotkey.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "input/keys/text_folding.h"

namespace quorvel::kestrin_keys {

namespace {

struct ModifierAlias {
  std::string_view text;
  std::uint32_t bits;
};

constexpr ModifierAlias kModifierAliases[] = {
    {"fn", Modifiers::FN},
    {"function", Modifiers::FN},
    {"cmd", Modifiers::CMD},
    {"win", Modifiers::CMD},
    {"meta", Modifiers::CMD},
    {"super", Modifiers::CMD},
    {"command", Modifiers::CMD},
    {"windows", Modifiers::CMD},
    {"lcmd", Modifiers::CMD_LEFT},
    {"cmdleft", Modifiers::CMD_LEFT},
    {"winleft", Modifiers::CMD_LEFT},
    {"cmd_left", Modifiers::CMD_LEFT},
    {"lcommand", Modifiers::CMD_LEFT},
    {"win_left", Modifiers::CMD_LEFT},
    {"metaleft", Modifiers::CMD_LEFT},
    {"superleft", Modifiers::CMD_LEFT},
    {"meta_left", Modifiers::CMD_LEFT},
    {"super_left", Modifiers::CMD_LEFT},
    {"commandleft", Modifiers::CMD_LEFT},
    {"windowsleft", Modifiers::CMD_LEFT},
    {"command_left", Modifiers::CMD_LEFT},
    {"windows_left", Modifiers::CMD_LEFT},
    {"rcmd", Modifiers::CMD_RIGHT},
    {"cmdright", Modifiers::CMD_RIGHT},
    {"rcommand", Modifiers::CMD_RIGHT},
    {"winright", Modifiers::CMD_RIGHT},
    {"cmd_right", Modifiers::CMD_RIGHT},
    {"win_right", Modifiers::CMD_RIGHT},
    {"metaright", Modifiers::CMD_RIGHT},
    {"superright", Modifiers::CMD_RIGHT},
    {"meta_right", Modifiers::CMD_RIGHT},
    {"super_right", Modifiers::CMD_RIGHT},
    {"commandright", Modifiers::CMD_RIGHT},
    {"windowsright", Modifiers::CMD_RIGHT},
    {"command_right", Modifiers::CMD_RIGHT},
    {"windows_right", Modifiers::CMD_RIGHT},
    {"ctrl", Modifiers::CTRL},
    {"control", Modifiers::CTRL},
    {"lctrl", Modifiers::CTRL_LEFT},
    {"ctrlleft", Modifiers::CTRL_LEFT},
    {"lcontrol", Modifiers::CTRL_LEFT},
    {"ctrl_left", Modifiers::CTRL_LEFT},
    {"controlleft", Modifiers::CTRL_LEFT},
    {"control_left", Modifiers::CTRL_LEFT},
    {"rctrl", Modifiers::CTRL_RIGHT},
    {"rcontrol", Modifiers::CTRL_RIGHT},
    {"ctrlright", Modifiers::CTRL_RIGHT},
    {"ctrl_right", Modifiers::CTRL_RIGHT},
    {"controlright", Modifiers::CTRL_RIGHT},
    {"control_right", Modifiers::CTRL_RIGHT},
    {"opt", Modifiers::OPT},
    {"alt", Modifiers::OPT},
    {"option", Modifiers::OPT},
    {"lopt", Modifiers::OPT_LEFT},
    {"lalt", Modifiers::OPT_LEFT},
    {"optleft", Modifiers::OPT_LEFT},
    {"loption", Modifiers::OPT_LEFT},
    {"altleft", Modifiers::OPT_LEFT},
    {"opt_left", Modifiers::OPT_LEFT},
    {"alt_left", Modifiers::OPT_LEFT},
    {"optionleft", Modifiers::OPT_LEFT},
    {"option_left", Modifiers::OPT_LEFT},
    {"ropt", Modifiers::OPT_RIGHT},
    {"ralt", Modifiers::OPT_RIGHT},
    {"altgr", Modifiers::OPT_RIGHT},
    {"roption", Modifiers::OPT_RIGHT},
    {"optright", Modifiers::OPT_RIGHT},
    {"altright", Modifiers::OPT_RIGHT},
    {"opt_right", Modifiers::OPT_RIGHT},
    {"alt_right", Modifiers::OPT_RIGHT},
    {"optionright", Modifiers::OPT_RIGHT},
    {"option_right", Modifiers::OPT_RIGHT},
    {"shift", Modifiers::SHIFT},
    {"lshift", Modifiers::SHIFT_LEFT},
    {"shiftleft", Modifiers::SHIFT_LEFT},
    {"shift_left", Modifiers::SHIFT_LEFT},
    {"rshift", Modifiers::SHIFT_RIGHT},
    {"shiftright", Modifiers::SHIFT_RIGHT},
    {"shift_right", Modifiers::SHIFT_RIGHT},
};

std::optional<std::uint32_t> modifier_of(std::string_view lowered) {
  for (const ModifierAlias& alias : kModifierAliases) {
    if (alias.text == lowered) return alias.bits;
  }
  return std::nullopt;
}

struct PairWord {
  ModifierPair pair;
  std::string_view word;
};

constexpr PairWord kTextWords[] = {
    {kControlPair, "ctrl"}, {kOptionPair, "option"}, {kShiftPair, "shift"}, {kCommandPair, "command"}};

}  // namespace

Result<Hotkey> parse_hotkey(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return KestrinKeysError::empty_hotkey();

  Modifiers modifiers;
  std::optional<Key> key;
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    std::size_t plus = trimmed.find('+', start);
    if (plus == std::string_view::npos) plus = trimmed.size();
    const std::string_view piece = trim_unicode(trimmed.substr(start, plus - start));
    start = plus + 1;
    if (piece.empty()) continue;

    const std::string lowered = lower_unicode(piece);
    if (auto bits = modifier_of(lowered)) {
      modifiers = modifiers.with(*bits);
      continue;
    }
    if (key) {
      return KestrinKeysError::invalid_hotkey_format(
          fmt::format("Multiple keys specified: already have a key, found '{}'", piece));
    }
    key = key_from_text(lowered);
    if (!key) return KestrinKeysError::unknown_key(std::string(piece));
  }
  if (modifiers.empty() && !key) return KestrinKeysError::empty_hotkey();
  return Hotkey{modifiers, key};
}

std::string to_hotkey_text(const Hotkey& hotkey) {
  std::vector<std::string> parts;
  for (const auto& [pair, word] : kTextWords) {
    const bool left = hotkey.modifiers.contains(pair.left);
    const bool right = hotkey.modifiers.contains(pair.right);
    if (left && right) {
      parts.emplace_back(word);
    } else if (left) {
      parts.push_back(fmt::format("{}_left", word));
    } else if (right) {
      parts.push_back(fmt::format("{}_right", word));
    }
  }
  if (hotkey.modifiers.contains(Modifiers::FN)) parts.emplace_back("fn");
  if (hotkey.key) parts.push_back(lower_unicode(display_name(*hotkey.key)));
  return fmt::format("{}", fmt::join(parts, "+"));
}

std::string display(const Hotkey& hotkey) {
  if (hotkey.modifiers.empty() && !hotkey.key) return "(none)";
  if (hotkey.modifiers.empty()) return std::string(display_name(*hotkey.key));
  if (!hotkey.key) return display(hotkey.modifiers);
  return fmt::format("{}+{}", display(hotkey.modifiers), display_name(*hotkey.key));
}

std::string debug_text(const Hotkey& hotkey) {
  return fmt::format("Hotkey {{ modifiers: {}, key: {} }}", debug_text(hotkey.modifiers), debug_text(hotkey.key));
}

}  // namespace quorvel::kestrin_keys
