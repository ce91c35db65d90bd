#include "audio/device/choose_input_config.h"

#include <gtest/gtest.h>

#include <memory>

#include "audio/testing/fake_device_layer.h"
#include "core/log_capture.h"

namespace quorvel::audio {
namespace {

namespace qlog = core::log;
using F = InputSampleFormat;

ConfigRange range(std::uint32_t min_rate, std::uint32_t max_rate, std::uint16_t channels, F format,
                  std::uint32_t min_buffer = 0) {
  return ConfigRange{min_rate, max_rate, channels, format,
                     min_buffer ? std::optional(BufferSizeRange{min_buffer, 4096}) : std::nullopt};
}

const InputConfig default_config{48000, 2, F::I16, std::nullopt};

struct ChoiceCase {
  const char* label;
  std::optional<std::vector<ConfigRange>> ranges;
  InputConfig expected;
  const char* warning;  // nullptr: no warning
};

TEST(ChooseInputConfig, RanksFormatsAtTheDefaultRateAndFallsBackWithWarnings) {
  const ChoiceCase cases[] = {
      {"F32 beats an earlier I16",
       std::vector{range(8000, 96000, 2, F::I16), range(8000, 96000, 1, F::F32, 256)},
       {48000, 1, F::F32, BufferSizeRange{256, 4096}},
       nullptr},
      {"two F32 ranges: the first",
       std::vector{range(44100, 48000, 1, F::F32, 64), range(8000, 96000, 2, F::F32, 128)},
       {48000, 1, F::F32, BufferSizeRange{64, 4096}},
       nullptr},
      {"I16 beats I32 and U8", std::vector{range(48000, 48000, 4, F::U8), range(48000, 48000, 3, F::I32),
                                           range(48000, 48000, 2, F::I16)},
       {48000, 2, F::I16, std::nullopt}, nullptr},
      {"ranges off the default rate are skipped",
       std::vector{range(8000, 44100, 1, F::F32), range(48000, 96000, 6, F::I32)},
       {48000, 6, F::I32, std::nullopt},
       nullptr},
      {"default rate outside every range", std::vector{range(8000, 16000, 1, F::F32)}, default_config,
       "No supported config matched device default rate 48000, using default config"},
      {"enumeration fails", std::nullopt, default_config,
       "Could not enumerate input configs (input configs unavailable), using device default"},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto capture = std::make_shared<qlog::CapturingSink>();
    qlog::ScopedSink attached(capture);
    FakeAudioDevice device({.name = "Mic", .default_config = default_config, .inputs = c.ranges});
    EXPECT_EQ(choose_input_config(device), c.expected);
    const auto warnings = capture->messages(qlog::Level::Warn);
    if (c.warning) {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST(ChooseInputConfig, UnreadableDefaultConfigIsTheError) {
  FakeAudioDevice device({.name = "Mic", .default_config = std::nullopt, .inputs = std::vector<ConfigRange>{}});
  EXPECT_THROW(choose_input_config(device), DeviceError);
}

}  // namespace
}  // namespace quorvel::audio
