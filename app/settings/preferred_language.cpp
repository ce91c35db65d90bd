#include "settings/preferred_language.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "settings/chinese_script.h"

namespace quorvel::settings {

namespace {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    if (extra == 4 || text.size() - i <= extra) return false;
    std::uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1Fu) : extra == 2 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    const std::uint32_t min = extra == 0 ? 0 : extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// "en_US.UTF-8@euro" -> "en_US"; "C", "POSIX" and "" -> none.
std::optional<std::string> locale_language(std::string value) {
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  return value;
}

}  // namespace

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> preferred_locale(const EnvLookup& env) {
  if (auto language = env("LANGUAGE")) {
    if (auto first = locale_language(language->substr(0, language->find(':')))) return first;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (value && !value->empty()) return locale_language(*value);
  }
  return std::nullopt;
}

std::string default_app_language(const EnvLookup& env) {
  auto locale = preferred_locale(env);
  if (!locale || !valid_utf8(*locale)) return "en";
  std::replace(locale->begin(), locale->end(), '_', '-');
  return *locale;
}

ChineseScript default_chinese_script(const EnvLookup& env) {
  const auto locale = preferred_locale(env);
  if (!locale) return ChineseScript::AsTranscribed;
  return chinese_script_for_locale(*locale).value_or(ChineseScript::AsTranscribed);
}

}  // namespace quorvel::settings
