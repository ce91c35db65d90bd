#pragma once

#include <string_view>

namespace quorvel::managers::transcription {

enum class ChineseVariant { NotChinese, Mandarin, Cantonese };

// By the primary subtag with ASCII letters lower-cased: "zh" Mandarin, "yue" Cantonese.
ChineseVariant chinese_variant(std::string_view language_code);

}  // namespace quorvel::managers::transcription
