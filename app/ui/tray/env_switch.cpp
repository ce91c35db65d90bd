#include "ui/tray/env_switch.h"

#include <string>
#include <string_view>

#include "core/utf8.h"

namespace quorvel::ui::tray {

bool env_switch_enabled(const char* name, const settings::EnvLookup& env) {
  const auto value = env(name);
  if (!value || !core::is_valid_utf8(*value)) return false;
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = value->find_first_not_of(kSpace);
  if (first == std::string::npos) return false;
  std::string word = value->substr(first, value->find_last_not_of(kSpace) - first + 1);
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return word != "0" && word != "no" && word != "off" && word != "false";
}

bool updater_disabled_by_env(const settings::EnvLookup& env) {
  return env_switch_enabled("QUORVEL_DISABLE_UPDATER", env) ||
         env_switch_enabled("KESTRIN_DISABLE_UPDATER", env);
}

}  // namespace quorvel::ui::tray
