#include "settings/chinese_script.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel::settings {

namespace {

std::vector<std::string> subtags_of(std::string_view locale) {
  std::vector<std::string> subtags(1);
  for (char c : locale) {
    if (c == '_' || c == '-') {
      subtags.emplace_back();
    } else {
      subtags.back().push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return subtags;
}

}  // namespace

std::optional<ChineseScript> chinese_script_for_locale(std::string_view locale) {
  const auto subtags = subtags_of(locale);
  const auto has = [&](std::string_view tag) {
    return std::find(subtags.begin() + 1, subtags.end(), tag) != subtags.end();
  };
  if (subtags[0] == "zh") {
    const bool hans = has("hans");
    const bool traditional_region = has("tw") || has("hk") || has("mo");
    return !has("hant") && (hans || !traditional_region) ? ChineseScript::Simplified : ChineseScript::Traditional;
  }
  if (subtags[0] == "yue") return has("hans") ? ChineseScript::Simplified : ChineseScript::Traditional;
  return std::nullopt;
}

}  // namespace quorvel::settings
