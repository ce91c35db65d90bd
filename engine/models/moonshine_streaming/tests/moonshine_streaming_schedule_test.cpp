// When a stream finishes encoder frames and which audio it encodes for them: the window sums and
// decode interval, the worked schedule of two 200 ms feeds, and how many decoded tokens the latest
// decodes agree on.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "models/moonshine_streaming/moonshine_streaming_agreement.h"
#include "models/moonshine_streaming/moonshine_streaming_stream_geometry.h"
#include "moonshine_streaming_fixture.h"
#include "stream_driver.h"
#include "streaming_test_model.h"
#include "testkit/gguf_fixture.h"
#include "zelcor.h"

namespace zelcor::moonshine_streaming::test {
namespace {

MoonshineStreamingHParams windowed(int32_t frame_len, std::vector<int32_t> windows) {
  MoonshineStreamingHParams hp;
  hp.frame_len = frame_len;
  hp.enc_n_layers = static_cast<int32_t>(windows.size() / 2);
  hp.sliding_windows = std::move(windows);
  return hp;
}

TEST(MoonshineStreamingGeometry, WindowsGiveContextAndLookAheadAndTheIntervalIsWholeFrames) {
  const struct {
    int32_t frame_len;
    std::vector<int32_t> windows;
    int32_t interval_ms;
    int32_t left, right, interval;
    int64_t frame_samples;
  } cases[] = {
      {80, {3, 2, 3, 2}, 240, 4, 2, 12, 320},  // 240 ms of 20 ms frames
      {80, {3, 2, 3, 2}, 0, 4, 2, 1, 320},     // every finished frame
      {80, {3, 2, 3, 2}, 250, 4, 2, 13, 320},  // 12.5 frames round up
      {80, {3, 2, 3, 2}, 1, 4, 2, 1, 320},    {80, {1, 1, 16, 4, 5, 1}, 1000, 19, 3, 50, 320},
      {640, {3, 2}, 240, 2, 1, 2, 2560},      {80, {3, 2}, INT32_MAX, 2, 1, 107374183, 320},
  };
  for (const auto& c : cases) {
    const StreamGeometry geo = stream_geometry(windowed(c.frame_len, c.windows), c.interval_ms);
    EXPECT_EQ(geo.left, c.left) << c.interval_ms;
    EXPECT_EQ(geo.right, c.right) << c.interval_ms;
    EXPECT_EQ(geo.margin, 4);
    EXPECT_EQ(geo.frame_samples, c.frame_samples);
    EXPECT_EQ(geo.interval, c.interval) << c.interval_ms;
  }
}

TEST(MoonshineStreamingGeometry, SlicesCarryTheirContextAndLookAhead) {
  const StreamGeometry geo = stream_geometry(windowed(80, {3, 2, 3, 2}), 240);
  const struct {
    bool final;
    int32_t done, available;
    int32_t a, b, c, d, g;
    int64_t begin, end;
  } cases[] = {
      {false, 0, 10, 0, 10, 0, 8, 0, 0, 3200},   // the first frames have no context
      {false, 8, 20, 4, 20, 8, 18, 4, 0, 6400},  // context 4 ... 7, margin 0 ... 3
      {false, 18, 30, 14, 30, 18, 28, 4, 3200, 9600},
      {false, 5, 8, 1, 8, 5, 6, 1, 0, 2560},          // the margin stops at the first frame
      {false, 8, 10, 8, 8, 8, 8, 4, 1280, 2560},      // nothing new beyond the look-ahead
      {true, 28, 30, 24, 30, 28, 30, 4, 6400, 9600},  // the end finishes the look-ahead frames
      {true, 30, 30, 30, 30, 30, 30, 4, 8320, 9600},
  };
  for (const auto& c : cases) {
    const FlushSlice s =
        c.final ? final_flush(geo, c.done, c.available) : feed_flush(geo, c.done, c.available);
    if (c.c == c.d) {
      EXPECT_TRUE(s.empty()) << c.done << " of " << c.available;
      continue;
    }
    EXPECT_FALSE(s.empty());
    EXPECT_EQ(std::vector<int32_t>({s.a, s.b, s.c, s.d, s.g}),
              std::vector<int32_t>({c.a, c.b, c.c, c.d, c.g}))
        << c.done << " of " << c.available;
    EXPECT_EQ(s.begin, c.begin);
    EXPECT_EQ(s.end, c.end);
    EXPECT_EQ(s.encoded_frames(), c.b - c.a + c.g);
  }
  const std::pair<int32_t, int64_t> kept[] = {{0, 0}, {8, 0}, {9, 320}, {18, 3200}};
  for (auto [done, first] : kept) EXPECT_EQ(first_needed_sample(geo, done), first) << done;
}

// frame_len 80, two layers of windows (3, 2), the default interval: a first feed of 3200 samples
// finishes frames 0 ... 7 without decoding; a second one finishes 8 ... 17 from samples 0 ... 6399,
// trims the buffer to start at sample 3200 and decodes 18 frames.
TEST(MoonshineStreamingSchedule, TwoFeedsOf200MsFollowTheWorkedSchedule) {
  fixture::MoonshineStreamingFixtureSpec spec;
  spec.script = {fixture::kFirstWordId, fixture::kFirstWordId + 1, fixture::kEosId};
  StreamingModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  ASSERT_EQ(begin_stream(&m.session(), StreamOptions{}), ZELCOR_OK);
  const StreamState& st = m.session().stream;
  EXPECT_EQ(st.geometry.left, 4);
  EXPECT_EQ(st.geometry.right, 2);
  EXPECT_EQ(st.geometry.frame_samples, 320);
  EXPECT_EQ(st.geometry.interval, 12);
  const std::vector<float> audio = testkit::seeded_values(8, 6400, 0.3f);

  zelcor_stream_update u;
  ASSERT_EQ(feed_stream(&m.session(), {audio.begin(), audio.begin() + 3200}, u), ZELCOR_OK);
  EXPECT_EQ(st.frames_done, 8);
  EXPECT_EQ(st.frames_at_last_decode, 0);
  EXPECT_EQ(st.start, 0);
  EXPECT_EQ(st.samples.size(), 3200u);
  ASSERT_EQ(st.keys.size(), 1u);
  EXPECT_EQ(st.keys[0].size(), 8u * 16);
  EXPECT_EQ(st.values[0].size(), 8u * 16);
  EXPECT_FALSE(u.result_changed);
  EXPECT_EQ(u.input_received_ms, 200);
  EXPECT_EQ(u.audio_committed_ms, 160);
  EXPECT_EQ(u.buffered_ms, 40);
  EXPECT_FALSE(m.session().has_result);

  ASSERT_EQ(feed_stream(&m.session(), {audio.begin() + 3200, audio.end()}, u), ZELCOR_OK);
  EXPECT_EQ(st.frames_done, 18);
  EXPECT_EQ(st.frames_at_last_decode, 18);
  EXPECT_EQ(st.start, 3200);
  EXPECT_EQ(st.samples.size(), 3200u);
  EXPECT_EQ(st.samples.front(), audio[3200]);
  EXPECT_EQ(st.keys[0].size(), 18u * 16);
  EXPECT_EQ(m.session().cache.T_enc, 18);
  EXPECT_TRUE(u.result_changed);
  EXPECT_EQ(u.revision, 1);
  EXPECT_EQ(u.input_received_ms, 400);
  EXPECT_EQ(u.audio_committed_ms, 360);
  EXPECT_EQ(u.buffered_ms, 40);
  EXPECT_EQ(m.session().full_text, "one two");
}

// Successive decodes, each with the committed count it leaves.
struct AgreementCase {
  const char* name;
  int32_t agreement_n;
  std::vector<std::pair<std::vector<int32_t>, int32_t>> decodes;
};

TEST(MoonshineStreamingAgreement, CommitsWhatTheLatestDecodesShareAndNeverLess) {
  const AgreementCase cases[] = {
      {"one decode is enough", 1, {{{5, 6, 7}, 3}, {{5, 6, 8, 9}, 4}, {{5}, 4}, {{}, 4}}},
      {"the default waits for three",
       0,
       {{{5, 6, 7}, 0}, {{5, 6, 7, 8}, 0}, {{5, 6, 9}, 2}, {{5, 6, 9, 10}, 2}, {{5, 6, 9, 10, 11}, 3}}},
      {"a shorter decode leaves the count",
       3,
       {{{5, 6}, 0}, {{5, 6}, 0}, {{5, 6}, 2}, {{5}, 2}, {{5}, 2}, {{5}, 2}}},
      {"the oldest list bounds the count", 2, {{{5}, 0}, {{5, 6, 7}, 1}, {{5, 6, 7}, 3}, {{4}, 3}}},
      {"no agreement commits nothing", 2, {{{5, 6}, 0}, {{7, 6}, 0}, {{8}, 0}}},
      {"empty decodes agree on nothing", 2, {{{}, 0}, {{5}, 0}, {{5}, 1}}},
  };
  for (const AgreementCase& c : cases) {
    std::deque<std::vector<int32_t>> history;
    int32_t committed = 0;
    for (size_t i = 0; i < c.decodes.size(); ++i) {
      committed = committed_tokens_after(history, c.agreement_n, committed, c.decodes[i].first);
      EXPECT_EQ(committed, c.decodes[i].second) << c.name << ", decode " << i;
      EXPECT_LE(history.size(), static_cast<size_t>(c.agreement_n == 0 ? 3 : c.agreement_n)) << c.name;
    }
  }
  std::deque<std::vector<int32_t>> untouched;
  EXPECT_EQ(agreed_prefix_tokens(untouched, 1, {5, 6}), 2);
  EXPECT_TRUE(untouched.empty());
}

}  // namespace
}  // namespace zelcor::moonshine_streaming::test
