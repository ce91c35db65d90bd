#include "settings/enums.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "settings/chinese_script.h"
#include "settings/gpu_device.h"

namespace quorvel::settings {
namespace {

namespace json = core::json;

// Reads a member of E from a JSON text; the error message without its position.
template <typename E>
Parsed<E> read(std::string_view text) {
  try {
    return Parsed<E>::success(read_enum<E>(json::parse(text)));
  } catch (const json::Error& e) {
    return Parsed<E>::failure(e.message());
  }
}

TEST(SettingsEnums, NamesAreCaseSensitiveAndErrorsListTheMembersInOrder) {
  auto clear = read<CleanupMode>(R"("Clear")");
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error(), "unknown variant `Clear`, expected one of `raw`, `clear`, `structured`");
  EXPECT_EQ(read<CleanupMode>(R"("clear")").value(), CleanupMode::Clear);
  EXPECT_FALSE(read<ModelUnloadTimeout>(R"("min_2")"));
  EXPECT_EQ(read<ModelUnloadTimeout>(R"("min2")").value(), ModelUnloadTimeout::Min2);
  EXPECT_EQ(read<ModelUnloadTimeout>(R"("sec15")").value(), ModelUnloadTimeout::Sec15);
}

TEST(SettingsEnums, SingleKeyMapForm) {
  struct Case {
    const char* text;
    bool ok;
    const char* error;
  };
  const Case cases[] = {
      {R"({"structured":null})", true, ""},
      {R"({"structured":1})", false, "invalid type: integer `1`, expected unit"},
      {R"({"raw":null,"clear":null})", false, "invalid value: map, expected map with a single key"},
      {R"({})", false, "invalid value: map, expected map with a single key"},
      {R"({"Raw":null})", false, "unknown variant `Raw`, expected one of `raw`, `clear`, `structured`"},
      {"null", false, "invalid type: null, expected string or map"},
      {"true", false, "invalid type: boolean `true`, expected string or map"},
      {"2", false, "invalid type: integer `2`, expected string or map"},
      {"[\"raw\"]", false, "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read<CleanupMode>(c.text);
    EXPECT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r.value(), CleanupMode::Structured);
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(SettingsEnums, OverlayPositionAcceptsNoneAsBottom) {
  EXPECT_EQ(read<OverlayPosition>(R"("none")").value(), OverlayPosition::Bottom);
  EXPECT_EQ(enum_name(read<OverlayPosition>(R"("none")").value()), "bottom");
  EXPECT_EQ(read<OverlayPosition>(R"("top")").value(), OverlayPosition::Top);
  EXPECT_EQ(read<OverlayPosition>(R"("left")").error(),
            "unknown variant `left`, expected one of `top`, `bottom`, `none`");
}

TEST(SettingsEnums, LogLevelReadsNamesInAnyCaseAndTheNumbersOneToFive) {
  struct Case {
    const char* text;
    std::optional<LogLevel> level;
    const char* error;
  };
  const Case cases[] = {
      {R"("INFO")", LogLevel::Info, ""},
      {R"("Debug")", LogLevel::Debug, ""},
      {"1", LogLevel::Trace, ""},
      {"3", LogLevel::Info, ""},
      {"5", LogLevel::Error, ""},
      {"0", std::nullopt, "invalid value: integer `0`, expected 1-5"},
      {"6", std::nullopt, "invalid value: integer `6`, expected 1-5"},
      {"-1", std::nullopt, "invalid type: integer `-1`, expected a string or integer representing log level"},
      {"3.0", std::nullopt, "invalid type: floating point `3.0`, expected a string or integer representing log level"},
      {"1e0", std::nullopt, "invalid type: floating point `1.0`, expected a string or integer representing log level"},
      {R"("3")", std::nullopt, "unknown variant `3`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
      {R"("Verbose")", std::nullopt,
       "unknown variant `Verbose`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
      {R"({"info":null})", std::nullopt,
       "invalid type: map, expected a string or integer representing log level"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read<LogLevel>(c.text);
    ASSERT_EQ(r.ok(), c.level.has_value());
    if (c.level) {
      EXPECT_EQ(r.value(), *c.level);
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(SettingsEnums, MatchersForCommands) {
  EXPECT_EQ(parse_log_level("WARN").value(), LogLevel::Warn);
  EXPECT_EQ(parse_speech_provider_id("groq_whisper").value(), SpeechProviderId::GroqWhisper);
  EXPECT_EQ(parse_ort_accelerator("directml").value(), OrtAcceleratorSetting::DirectMl);
  EXPECT_EQ(parse_model_unload_timeout("hour1").value(), ModelUnloadTimeout::Hour1);
  EXPECT_EQ(parse_ort_accelerator("gpu").error(),
            "unknown variant `gpu`, expected one of `auto`, `cpu`, `cuda`, `directml`, `rocm`");
  // A name shared by two enumerations is read against the field's own one only.
  EXPECT_EQ(match_enum<PasteMethod>("none").value(), PasteMethod::None);
  EXPECT_FALSE(match_enum<ZelcorAcceleratorSetting>("none"));
}

TEST(SettingsEnums, DebugNamesAreCamelCase) {
  EXPECT_EQ(enum_debug_name(ShortcutActivation::HoldOrToggle), "HoldOrToggle");
  EXPECT_EQ(enum_debug_name(ModelUnloadTimeout::Min5), "Min5");
  EXPECT_EQ(enum_debug_name(PasteMethod::CtrlShiftV), "CtrlShiftV");
  EXPECT_EQ(enum_debug_name(ChineseScript::AsTranscribed), "AsTranscribed");
  EXPECT_EQ(enum_debug_name(OrtAcceleratorSetting::DirectMl), "DirectMl");
  EXPECT_EQ(enum_debug_name(CleanupMode::Structured), "Structured");
}

TEST(SettingsEnums, GpuDevice) {
  for (const char* number : {"0", "1", "2.5", "-3"}) {
    EXPECT_EQ(read_gpu_device(json::parse(number)), std::nullopt) << number;
  }
  EXPECT_EQ(read_gpu_device(json::parse("null")), std::nullopt);
  EXPECT_EQ(read_gpu_device(json::parse(R"("")")), std::optional<std::string>(""));
  EXPECT_EQ(read_gpu_device(json::parse(R"("Apple M2")")), std::optional<std::string>("Apple M2"));
  for (const char* bad : {"true", "[]", "{}"}) {
    try {
      read_gpu_device(json::parse(bad));
      ADD_FAILURE() << bad;
    } catch (const json::Error& e) {
      EXPECT_EQ(e.message(), "Zelcor GPU device must be a string, integer, or null");
    }
  }
}

TEST(SettingsEnums, ChineseScriptForLocale) {
  const std::pair<const char*, std::optional<ChineseScript>> cases[] = {
      {"zh_TW", ChineseScript::Traditional},      {"en_US", std::nullopt},
      {"yue-Hans", ChineseScript::Simplified},    {"yue", ChineseScript::Traditional},
      {"zh", ChineseScript::Simplified},          {"zh_CN", ChineseScript::Simplified},
      {"zh-Hans-HK", ChineseScript::Simplified},  {"zh_HK", ChineseScript::Traditional},
      {"zh-Hant", ChineseScript::Traditional},    {"ZH-MO", ChineseScript::Traditional},
      {"zh-Hant-CN", ChineseScript::Traditional}, {"", std::nullopt},
  };
  for (const auto& [locale, script] : cases) EXPECT_EQ(chinese_script_for_locale(locale), script) << locale;
}

}  // namespace
}  // namespace quorvel::settings
