#include "managers/transcription/live/script_form.h"

#include "managers/transcription/text/chinese_variant.h"

namespace quorvel::managers::transcription {

ScriptForm script_form_of(std::optional<std::string_view> language_code) {
  if (!language_code) return ScriptForm::Undecided;
  switch (chinese_variant(*language_code)) {
    case ChineseVariant::Mandarin:
      return ScriptForm::Standard;
    case ChineseVariant::Cantonese:
      return ScriptForm::HongKong;
    case ChineseVariant::NotChinese:
      return ScriptForm::Undecided;
  }
  return ScriptForm::Undecided;
}

}  // namespace quorvel::managers::transcription
