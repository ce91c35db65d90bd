#include "managers/transcription/text/chinese_variant.h"

#include <string>

#include "managers/transcription/text/language_code.h"

namespace quorvel::managers::transcription {

ChineseVariant chinese_variant(std::string_view language_code) {
  std::string subtag(primary_subtag(language_code));
  for (char& c : subtag) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (subtag == "zh") return ChineseVariant::Mandarin;
  if (subtag == "yue") return ChineseVariant::Cantonese;
  return ChineseVariant::NotChinese;
}

}  // namespace quorvel::managers::transcription
