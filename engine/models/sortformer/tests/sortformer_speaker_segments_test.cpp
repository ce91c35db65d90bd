#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "models/sortformer/stream/speaker_segments.h"

namespace zelcor::sortformer {
namespace {

using Segment = std::tuple<int64_t, int64_t, int32_t>;  // t0, t1, speaker id

std::vector<Segment> segments(const std::vector<float>& rows, int32_t speakers, double frame_ms) {
  std::vector<SpeakerSegmentResult> out;
  extract_speaker_segments(out, rows.data(), static_cast<int32_t>(rows.size()) / speakers, speakers, frame_ms,
                           0.5f);
  std::vector<Segment> got;
  for (const SpeakerSegmentResult& s : out) {
    EXPECT_TRUE(std::isnan(s.p));
    got.emplace_back(s.t0_ms, s.t1_ms, s.speaker_id);
  }
  return got;
}

TEST(SpeakerSegments, RunsAboveTheThresholdBecomeSegmentsSlotBySlot) {
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    std::vector<float> rows;
    int32_t speakers;
    double frame_ms;
    std::vector<Segment> expected;
  };
  const Case cases[] = {
      {"one run", {0.4f, 0.6f, 0.6f, 0.4f}, 1, 80.0, {{80, 240, 1}}},
      {"threshold itself and NaN inactive", {0.5f, nan, 0.51f, 0.5f}, 1, 80.0, {{160, 240, 1}}},
      {"active to the last frame", {0.1f, 0.9f, 0.9f}, 1, 80.0, {{80, 240, 1}}},
      {"nothing active", {0.0f, 0.2f}, 1, 80.0, {}},
      {"slot by slot, time order within a slot",
       {0.9f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.9f, 0.1f},
       2,
       80.0,
       {{0, 80, 1}, {160, 240, 1}, {320, 400, 1}, {80, 240, 2}}},
      // 1000 / 12.5 frames: halves round away from zero.
      {"rounded milliseconds", {0.0f, 0.9f, 0.0f, 0.0f, 0.0f, 0.9f}, 1, 12.5, {{13, 25, 1}, {63, 75, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(segments(c.rows, c.speakers, c.frame_ms), c.expected) << c.what;
}

}  // namespace
}  // namespace zelcor::sortformer
