#pragma once

// The dictation's Chinese-script setting applied to a transcript or live text: only text that
// holds CJK ideographs, kana or hangul is converted (as Chinese, never in the Hong Kong variant).

#include <string>
#include <string_view>

#include "settings/enums.h"

namespace quorvel::pipeline {

// Whether `text` holds a character of U+3400–U+4DBF, U+4E00–U+9FFF, U+F900–U+FAFF,
// U+20000–U+2FA1F, U+3040–U+30FF or U+AC00–U+D7AF.
bool has_cjk_trigger(std::string_view text);

std::string apply_chinese_script(std::string_view text, settings::ChineseScript script);

}  // namespace quorvel::pipeline
