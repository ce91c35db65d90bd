#pragma once

// The Chinese script that a locale names, used for the default of a new record.

#include <optional>
#include <string_view>

#include "settings/enums.h"

namespace quorvel::settings {

// zh, zh_CN, zh-Hans-HK: simplified; zh_TW, zh_HK, zh-Hant: traditional; yue: traditional unless
// Hans; any other language: none (keep the script as transcribed).
std::optional<ChineseScript> chinese_script_for_locale(std::string_view locale);

}  // namespace quorvel::settings
