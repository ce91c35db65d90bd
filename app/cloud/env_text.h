#pragma once

// Environment values as the cloud code reads them: valid UTF-8, trimmed of Unicode white space.

#include <optional>
#include <string>
#include <string_view>

#include "settings/preferred_language.h"

namespace quorvel::cloud {

bool is_valid_utf8(std::string_view bytes);
std::string_view trim_unicode_whitespace(std::string_view text);

// The trimmed value; none when unset, not valid UTF-8 or blank.
std::optional<std::string> read_env_text(const settings::EnvLookup& env, const char* name);

}  // namespace quorvel::cloud
