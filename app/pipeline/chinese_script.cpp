#include "pipeline/chinese_script.h"

#include "managers/transcription/text/chinese_script_conversion.h"
#include "orvana/text/utf8_scan.h"

namespace quorvel::pipeline {

namespace {

bool is_trigger(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

}  // namespace

bool has_cjk_trigger(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const orvana::text::Utf8Char c = orvana::text::utf8_char_at(text, at);
    if (is_trigger(c.value)) return true;
    at += c.length;
  }
  return false;
}

std::string apply_chinese_script(std::string_view text, settings::ChineseScript script) {
  if (script == settings::ChineseScript::AsTranscribed || !has_cjk_trigger(text)) return std::string(text);
  return managers::transcription::convert_chinese_script(text, false, script);
}

}  // namespace quorvel::pipeline
