#include "input/keys/modifiers.h"

#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace quorvel::kestrin_keys {

namespace {

struct PairNames {
  ModifierPair pair;
  std::string_view base;
};

constexpr PairNames kDisplayNames[] = {
    {kControlPair, "Ctrl"}, {kOptionPair, "Alt"}, {kShiftPair, "Shift"}, {kCommandPair, "Super"}};

}  // namespace

std::string display(Modifiers m) {
  std::vector<std::string> parts;
  for (const auto& [pair, base] : kDisplayNames) {
    const bool left = m.contains(pair.left);
    const bool right = m.contains(pair.right);
    if (left && right) {
      parts.emplace_back(base);
    } else if (left) {
      parts.push_back(fmt::format("{}Left", base));
    } else if (right) {
      parts.push_back(fmt::format("{}Right", base));
    }
  }
  if (m.contains(Modifiers::FN)) parts.emplace_back("Fn");
  return fmt::format("{}", fmt::join(parts, "+"));
}

std::string debug_text(Modifiers m) {
  static constexpr std::pair<std::uint32_t, std::string_view> kNames[] = {
      {Modifiers::CMD_LEFT, "CMD_LEFT"},     {Modifiers::SHIFT_LEFT, "SHIFT_LEFT"}, {Modifiers::CTRL_LEFT, "CTRL_LEFT"},
      {Modifiers::OPT_LEFT, "OPT_LEFT"},     {Modifiers::FN, "FN"},                 {Modifiers::CMD_RIGHT, "CMD_RIGHT"},
      {Modifiers::SHIFT_RIGHT, "SHIFT_RIGHT"}, {Modifiers::CTRL_RIGHT, "CTRL_RIGHT"}, {Modifiers::OPT_RIGHT, "OPT_RIGHT"}};
  std::vector<std::string_view> parts;
  for (const auto& [bit, name] : kNames) {
    if (m.contains(bit)) parts.push_back(name);
  }
  if (parts.empty()) return "(empty)";
  return fmt::format("{}", fmt::join(parts, " | "));
}

bool modifiers_match(Modifiers registered, Modifiers current) {
  for (const ModifierPair& pair : kModifierPairs) {
    const bool left = registered.contains(pair.left);
    const bool right = registered.contains(pair.right);
    if (left && right) {
      if (!current.intersects(pair.both())) return false;
    } else if (left) {
      if (!current.contains(pair.left)) return false;
    } else if (right) {
      if (!current.contains(pair.right)) return false;
    } else if (current.intersects(pair.both())) {
      return false;
    }
  }
  return registered.contains(Modifiers::FN) == current.contains(Modifiers::FN);
}

}  // namespace quorvel::kestrin_keys
