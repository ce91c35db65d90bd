#include "audio/recording/recording_error.h"

#include <gtest/gtest.h>

#include "audio/recording/short_recording_padding.h"

namespace quorvel::audio {
namespace {

TEST(RecordingErrorTest, StartFailuresAreClassifiedForTheUser) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Failed to build input stream: Permission denied", "microphone_permission_denied"},
      {"ACCESS IS DENIED", "microphone_permission_denied"},
      {"error 0x80070005", "microphone_permission_denied"},
      {"Failed to open recorder: No input device found", "no_input_device"},
      {"Failed to open recorder: Failed to fetch preferred config: device has no input channels", "no_input_device"},
      {"Failed to open recorder: Failed to build input stream: device busy", "unknown"},
      {"Already recording", "unknown"},
  };
  for (const auto& [text, type] : cases) {
    EXPECT_EQ(recording_error_type(text), type) << text;
    EXPECT_EQ(recording_error_payload(text), (core::json::Json{{"error_type", type}, {"detail", text}}));
  }
}

TEST(ShortRecordingPaddingTest, RecordingsUnderOneSecondAreCompletedWithZeros) {
  for (const auto& [length, padded] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, 0}, {1, 20'000}, {8'000, 20'000}, {15'999, 20'000}, {16'000, 16'000}, {20'001, 20'001}}) {
    std::vector<float> samples(length, 0.25f);
    pad_short_recording(samples);
    ASSERT_EQ(samples.size(), padded) << length;
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], i < length ? 0.25f : 0.0f) << i;
  }
}

}  // namespace
}  // namespace quorvel::audio
