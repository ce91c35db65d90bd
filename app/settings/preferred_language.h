#pragma once

// The user's preferred user-interface language on Linux, taken from the locale environment in
// the order gettext consults it: LANGUAGE (first entry of its colon list), LC_ALL, LC_MESSAGES,
// LANG. Codeset and modifier are dropped ("en_US.UTF-8" gives "en_US"); "C" and "POSIX" name
// no language.

#include <functional>
#include <optional>
#include <string>

#include "settings/enums.h"

namespace quorvel::settings {

// Returns the value of an environment variable, or none when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
EnvLookup process_environment();

// The first preferred locale ("zh_TW"), or none.
std::optional<std::string> preferred_locale(const EnvLookup& env);

// The language tag of a new record: the preferred locale with "_" replaced by "-", else "en".
std::string default_app_language(const EnvLookup& env = process_environment());

// The Chinese script of a new record: from the preferred locale, else as transcribed.
ChineseScript default_chinese_script(const EnvLookup& env = process_environment());

}  // namespace quorvel::settings
