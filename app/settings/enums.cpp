#include "settings/enums.h"

#include <span>

#include "core/json_decode.h"

namespace quorvel::settings {

namespace json = core::json;

namespace {

template <std::size_t N>
Parsed<std::size_t> match_name(std::string_view text, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return Parsed<std::size_t>::success(i);
  }
  return Parsed<std::size_t>::failure("unknown variant `" + std::string(text) + "`, expected " +
                                      json::expected_names(std::span<const std::string_view>(names)));
}

constexpr std::array<std::string_view, 3> kOverlayPositionNames = {"top", "bottom", "none"};

OverlayPosition overlay_position_at(std::size_t index) {
  return index == 0 ? OverlayPosition::Top : OverlayPosition::Bottom;
}

// The string-or-map rule shared by every enumeration except LogLevel.
template <std::size_t N>
std::size_t read_member_index(const json::Value& value, const std::array<std::string_view, N>& names) {
  if (!value.is_string() && !value.is_object()) json::fail_invalid_type(value, "string or map");
  return json::read_unit_variant(value, std::span<const std::string_view>(names));
}

constexpr std::string_view kLogLevelExpected = "a string or integer representing log level";

// Lower-casing only ASCII is enough: no other character lower-cases to a text that contains
// nothing but the ASCII letters of the level names.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

template <typename E>
Parsed<E> match_enum(std::string_view text) {
  auto index = match_name(text, enum_names<E>());
  if (!index) return Parsed<E>::failure(index.error());
  return Parsed<E>::success(static_cast<E>(index.value()));
}

template <typename E>
E read_enum(const json::Value& value) {
  return static_cast<E>(read_member_index(value, enum_names<E>()));
}

template <>
Parsed<OverlayPosition> match_enum<OverlayPosition>(std::string_view text) {
  auto index = match_name(text, kOverlayPositionNames);
  if (!index) return Parsed<OverlayPosition>::failure(index.error());
  return Parsed<OverlayPosition>::success(overlay_position_at(index.value()));
}

template <>
OverlayPosition read_enum<OverlayPosition>(const json::Value& value) {
  return overlay_position_at(read_member_index(value, kOverlayPositionNames));
}

template <>
Parsed<LogLevel> match_enum<LogLevel>(std::string_view text) {
  auto index = match_name(ascii_lower(text), enum_names<LogLevel>());
  if (!index) {
    return Parsed<LogLevel>::failure("unknown variant `" + std::string(text) + "`, expected " +
                                     json::expected_names(std::span<const std::string_view>(enum_names<LogLevel>())));
  }
  return Parsed<LogLevel>::success(static_cast<LogLevel>(index.value()));
}

template <>
LogLevel read_enum<LogLevel>(const json::Value& value) {
  if (value.is_string()) {
    auto level = match_enum<LogLevel>(value.as_string());
    if (!level) json::fail_at(level.error(), value.end());
    return level.value();
  }
  if (value.is_number() && value.number_class() == json::NumberClass::Unsigned) {
    const std::uint64_t n = value.as_unsigned();
    if (n < 1 || n > 5) json::fail_invalid_value(value, "1-5");
    return static_cast<LogLevel>(n - 1);
  }
  json::fail_invalid_type(value, kLogLevelExpected);
}

#define QUORVEL_INSTANTIATE(Type)                                   \
  template Parsed<Type> match_enum<Type>(std::string_view text);    \
  template Type read_enum<Type>(const json::Value& value);

QUORVEL_INSTANTIATE(ShortcutActivation)
QUORVEL_INSTANTIATE(OverlayStyle)
QUORVEL_INSTANTIATE(ModelUnloadTimeout)
QUORVEL_INSTANTIATE(PasteMethod)
QUORVEL_INSTANTIATE(ClipboardHandling)
QUORVEL_INSTANTIATE(AutoSubmitKey)
QUORVEL_INSTANTIATE(RecordingRetentionPeriod)
QUORVEL_INSTANTIATE(ChineseScript)
QUORVEL_INSTANTIATE(KeyboardImplementation)
QUORVEL_INSTANTIATE(SoundTheme)
QUORVEL_INSTANTIATE(Theme)
QUORVEL_INSTANTIATE(TypingTool)
QUORVEL_INSTANTIATE(ZelcorAcceleratorSetting)
QUORVEL_INSTANTIATE(OrtAcceleratorSetting)
QUORVEL_INSTANTIATE(VadBackend)
QUORVEL_INSTANTIATE(SpeechProviderId)
QUORVEL_INSTANTIATE(CleanupMode)

#undef QUORVEL_INSTANTIATE

}  // namespace quorvel::settings
