// libFuzzer entry: any input must give a record or an error text, never a crash or an escaping
// exception; a record that reads must also survive its stored form and its response text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_write.h"
#include "settings/settings_json.h"
#include "settings/settings_reader.h"
#include "settings/settings_salvage.h"

namespace {

const quorvel::settings::EnvLookup kNoLocale = [](const char*) -> std::optional<std::string> { return std::nullopt; };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::settings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = read_app_settings_text(text, kNoLocale);
  if (!read) return 0;
  const auto stored = settings_to_json_value(read.value());
  if (!read_stored_settings(stored, kNoLocale)) __builtin_trap();
  if (!read_app_settings_text(serialize_app_settings(read.value()), kNoLocale)) __builtin_trap();
  return 0;
}
