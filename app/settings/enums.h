#pragma once

// The closed choices of the settings record, their stored names (lower case, words joined by
// underscores), their debug names (CamelCase) and their readers.
//
//   read_enum<CleanupMode>(value);      // "structured" or {"structured": null}
//   enum_name(CleanupMode::Structured); // "structured"
//   parse_log_level("INFO");            // LogLevel::Info

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_fwd.h"
#include "settings/parsed.h"

namespace quorvel::settings {

enum class ShortcutActivation : std::uint8_t { Toggle, PushToTalk, HoldOrToggle };
enum class OverlayPosition : std::uint8_t { Top, Bottom };
enum class OverlayStyle : std::uint8_t { None, Minimal, Live };
enum class ModelUnloadTimeout : std::uint8_t { Never, Immediately, Min2, Min5, Min10, Min15, Hour1, Sec15 };
enum class PasteMethod : std::uint8_t { CtrlV, Direct, None, ShiftInsert, CtrlShiftV, ExternalScript };
enum class ClipboardHandling : std::uint8_t { DontModify, CopyToClipboard };
enum class AutoSubmitKey : std::uint8_t { Enter, CtrlEnter, CmdEnter };
enum class RecordingRetentionPeriod : std::uint8_t { Never, PreserveLimit, Days3, Weeks2, Months3 };
enum class ChineseScript : std::uint8_t { AsTranscribed, Simplified, Traditional };
enum class KeyboardImplementation : std::uint8_t { Shell, KestrinKeys };
enum class SoundTheme : std::uint8_t { Marimba, Pop, Custom };
enum class Theme : std::uint8_t { System, Light, Dark };
enum class TypingTool : std::uint8_t { Auto, Wtype, Kwtype, Dotool, Ydotool, Xdotool };
enum class ZelcorAcceleratorSetting : std::uint8_t { Auto, Cpu, Gpu };
enum class OrtAcceleratorSetting : std::uint8_t { Auto, Cpu, Cuda, DirectMl, Rocm };
enum class VadBackend : std::uint8_t { Silero, Earshot };
enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };
enum class SpeechProviderId : std::uint8_t { Local, Soniox, GroqWhisper, QuorvelCloud };
enum class CleanupMode : std::uint8_t { Raw, Clear, Structured };

// Stored and debug names of each enumeration, in declaration order.
template <typename E>
struct EnumInfo;

#define QUORVEL_ENUM_INFO(Type, ...)                                  \
  template <>                                                         \
  struct EnumInfo<Type> {                                             \
    static constexpr std::string_view type_name = #Type;              \
    static constexpr auto entries = std::to_array<std::array<std::string_view, 2>>({__VA_ARGS__}); \
  };

QUORVEL_ENUM_INFO(ShortcutActivation, {"toggle", "Toggle"}, {"push_to_talk", "PushToTalk"},
                  {"hold_or_toggle", "HoldOrToggle"})
QUORVEL_ENUM_INFO(OverlayPosition, {"top", "Top"}, {"bottom", "Bottom"})
QUORVEL_ENUM_INFO(OverlayStyle, {"none", "None"}, {"minimal", "Minimal"}, {"live", "Live"})
QUORVEL_ENUM_INFO(ModelUnloadTimeout, {"never", "Never"}, {"immediately", "Immediately"}, {"min2", "Min2"},
                  {"min5", "Min5"}, {"min10", "Min10"}, {"min15", "Min15"}, {"hour1", "Hour1"}, {"sec15", "Sec15"})
QUORVEL_ENUM_INFO(PasteMethod, {"ctrl_v", "CtrlV"}, {"direct", "Direct"}, {"none", "None"},
                  {"shift_insert", "ShiftInsert"}, {"ctrl_shift_v", "CtrlShiftV"},
                  {"external_script", "ExternalScript"})
QUORVEL_ENUM_INFO(ClipboardHandling, {"dont_modify", "DontModify"}, {"copy_to_clipboard", "CopyToClipboard"})
QUORVEL_ENUM_INFO(AutoSubmitKey, {"enter", "Enter"}, {"ctrl_enter", "CtrlEnter"}, {"cmd_enter", "CmdEnter"})
QUORVEL_ENUM_INFO(RecordingRetentionPeriod, {"never", "Never"}, {"preserve_limit", "PreserveLimit"},
                  {"days3", "Days3"}, {"weeks2", "Weeks2"}, {"months3", "Months3"})
QUORVEL_ENUM_INFO(ChineseScript, {"as_transcribed", "AsTranscribed"}, {"simplified", "Simplified"},
                  {"traditional", "Traditional"})
QUORVEL_ENUM_INFO(KeyboardImplementation, {"shell", "Shell"}, {"kestrin_keys", "KestrinKeys"})
QUORVEL_ENUM_INFO(SoundTheme, {"marimba", "Marimba"}, {"pop", "Pop"}, {"custom", "Custom"})
QUORVEL_ENUM_INFO(Theme, {"system", "System"}, {"light", "Light"}, {"dark", "Dark"})
QUORVEL_ENUM_INFO(TypingTool, {"auto", "Auto"}, {"wtype", "Wtype"}, {"kwtype", "Kwtype"}, {"dotool", "Dotool"},
                  {"ydotool", "Ydotool"}, {"xdotool", "Xdotool"})
QUORVEL_ENUM_INFO(ZelcorAcceleratorSetting, {"auto", "Auto"}, {"cpu", "Cpu"}, {"gpu", "Gpu"})
QUORVEL_ENUM_INFO(OrtAcceleratorSetting, {"auto", "Auto"}, {"cpu", "Cpu"}, {"cuda", "Cuda"},
                  {"directml", "DirectMl"}, {"rocm", "Rocm"})
QUORVEL_ENUM_INFO(VadBackend, {"silero", "Silero"}, {"earshot", "Earshot"})
QUORVEL_ENUM_INFO(LogLevel, {"trace", "Trace"}, {"debug", "Debug"}, {"info", "Info"}, {"warn", "Warn"},
                  {"error", "Error"})
QUORVEL_ENUM_INFO(SpeechProviderId, {"local", "Local"}, {"soniox", "Soniox"}, {"groq_whisper", "GroqWhisper"},
                  {"quorvel_cloud", "QuorvelCloud"})
QUORVEL_ENUM_INFO(CleanupMode, {"raw", "Raw"}, {"clear", "Clear"}, {"structured", "Structured"})

#undef QUORVEL_ENUM_INFO

template <typename E>
constexpr std::size_t enum_count() {
  return EnumInfo<E>::entries.size();
}

// The stored name: "ctrl_shift_v".
template <typename E>
constexpr std::string_view enum_name(E member) {
  return EnumInfo<E>::entries[static_cast<std::size_t>(member)][0];
}

// The debug name: "CtrlShiftV".
template <typename E>
constexpr std::string_view enum_debug_name(E member) {
  return EnumInfo<E>::entries[static_cast<std::size_t>(member)][1];
}

// The stored names in declaration order.
template <typename E>
constexpr std::array<std::string_view, enum_count<E>()> enum_names() {
  std::array<std::string_view, enum_count<E>()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = EnumInfo<E>::entries[i][0];
  return names;
}

// Matches a text exactly against the stored names; otherwise the error
// "unknown variant `X`, expected one of `a`, `b`, ...".
template <typename E>
Parsed<E> match_enum(std::string_view text);

// Reads a member from JSON: a stored name, or a map whose single key is a stored name and whose
// value is null. Throws core::json::Error.
template <typename E>
E read_enum(const core::json::Value& value);

// "none" is an older name of the bottom edge.
template <>
Parsed<OverlayPosition> match_enum<OverlayPosition>(std::string_view text);
template <>
OverlayPosition read_enum<OverlayPosition>(const core::json::Value& value);
// Lower-cases the text first; also reads the integers 1 (trace) to 5 (error); no map form.
template <>
Parsed<LogLevel> match_enum<LogLevel>(std::string_view text);
template <>
LogLevel read_enum<LogLevel>(const core::json::Value& value);

inline Parsed<LogLevel> parse_log_level(std::string_view text) { return match_enum<LogLevel>(text); }
inline Parsed<SpeechProviderId> parse_speech_provider_id(std::string_view text) {
  return match_enum<SpeechProviderId>(text);
}
inline Parsed<OrtAcceleratorSetting> parse_ort_accelerator(std::string_view text) {
  return match_enum<OrtAcceleratorSetting>(text);
}
inline Parsed<ModelUnloadTimeout> parse_model_unload_timeout(std::string_view text) {
  return match_enum<ModelUnloadTimeout>(text);
}

}  // namespace quorvel::settings
