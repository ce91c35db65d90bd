// Streaming inference over a fixture network: chunk bookkeeping, parity with the whole-utterance
// forward, and the run through the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/encdec/enc_dec_session.h"
#include "loaded_sortformer.h"
#include "models/sortformer/sortformer_reference_forward.h"
#include "models/sortformer/stream/sortformer_stream_infer.h"
#include "testkit/reference_ops.h"

namespace zelcor::sortformer::test {
namespace {

constexpr int32_t kMels = 80;

class SortformerStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_.status(), ZELCOR_OK);
    ASSERT_EQ(ensure_scheduler(m_.session(), m_.model(), "test"), ZELCOR_OK);
  }

  int infer(const SortformerStreamConfig& config, const std::vector<float>& mel) {
    const StreamTarget target{&m_.session(), m_.model().backend_name.c_str(), true};
    return sortformer_stream_infer(target, m_.model().net, config, mel.data(), kMels,
                                   static_cast<int32_t>(mel.size() / kMels), state_);
  }

  static std::vector<float> features(int32_t n_frames) {
    return testkit::seeded_values(5, static_cast<size_t>(kMels) * n_frames, 2.0f);
  }

  // Chunks of 6 output frames with one frame of context each side; a FIFO of 4 and a cache of 16
  // spill and compress within a few chunks.
  static SortformerStreamConfig small_config() {
    SortformerStreamConfig c;
    c.chunk_len = 6;
    c.fifo_len = 4;
    c.spkcache_len = 16;
    c.spkcache_update_period = 2;
    return c;
  }

  fixture::SortformerFixtureSpec spec_;
  LoadedSortformer m_{spec_};
  SortformerStreamState state_;
};

TEST_F(SortformerStreamTest, OneChunkEqualsTheWholeUtteranceForward) {
  const std::vector<float> mel = features(61);
  SortformerStreamConfig config = small_config();
  config.chunk_len = 8;
  int64_t frames = 0;
  const Vec expected = reference_probs(m_, spec_, mel, 61, &frames);
  ASSERT_EQ(frames, 8);
  // The direct depthwise kernels (the CPU's default) and the general ones.
  for (const char* general_depthwise : {"", "1"}) {
    ::setenv("ZELCOR_CONV_NO_DIRECT_DW", general_depthwise, 1);
    const int status = infer(config, mel);
    ::unsetenv("ZELCOR_CONV_NO_DIRECT_DW");
    ASSERT_EQ(status, ZELCOR_OK) << general_depthwise;
    ASSERT_EQ(state_.total_predictions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_NEAR(state_.total_predictions[i], expected[i], 1e-5) << general_depthwise << ' ' << i;
  }
  std::vector<float> whole;
  ASSERT_EQ(reference_forward(m_.session(), m_.model(), mel, 61, whole), ZELCOR_OK);
  ASSERT_EQ(state_.total_frames, 8);
  ASSERT_EQ(state_.total_predictions.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) EXPECT_NEAR(state_.total_predictions[i], whole[i], 1e-5) << i;
  EXPECT_EQ(state_.fifo.length, 4);
  EXPECT_EQ(state_.cache.length, 4);
}

TEST_F(SortformerStreamTest, EveryOutputFrameIsKeptOnceAcrossChunksAndCompressions) {
  const int32_t cases[] = {100, 8, 1, 403};
  for (int32_t n : cases) {
    ASSERT_EQ(infer(small_config(), features(n)), ZELCOR_OK) << n;
    EXPECT_EQ(state_.total_frames, (n + 7) / 8) << n;
    EXPECT_EQ(state_.total_predictions.size(), 4u * state_.total_frames) << n;
    for (float p : state_.total_predictions) ASSERT_TRUE(p >= 0.0f && p <= 1.0f) << n;
    EXPECT_LE(state_.fifo.length, 4) << n;
    EXPECT_LE(state_.cache.length, 16) << n;
  }
  // 51 output frames pass a FIFO of 4 into a cache of 16.
  EXPECT_GE(state_.compressions, 2);
  EXPECT_EQ(state_.cache.length, 16);
}

TEST_F(SortformerStreamTest, AlignedChunksDropTheirOverlap) {
  SortformerStreamConfig config = small_config();
  config.lc = config.rc = 0;
  config.first_chunk_frames = 16;  // two output frames
  config.chunk_len = 1;            // later chunks of one output frame, dropped whole
  config.drop_frames = 5;
  ASSERT_EQ(infer(config, features(40)), ZELCOR_OK);
  EXPECT_EQ(state_.total_frames, 2);

  config.drop_frames = 1;
  config.chunk_len = 2;
  config.chunk_overlap_frames = 8;  // 24 mel frames give 3, less the one dropped
  ASSERT_EQ(infer(config, features(64)), ZELCOR_OK);
  EXPECT_EQ(state_.total_frames, 2 + 3 * 2);

  config.lc = 1;
  EXPECT_EQ(infer(config, features(64)), ZELCOR_ERR_INVALID_ARGUMENT);
}

TEST_F(SortformerStreamTest, NoFramesGiveNoPredictionsAndAbortStopsBeforeAChunk) {
  state_.total_frames = 3;
  EXPECT_EQ(infer(small_config(), {}), ZELCOR_OK);
  EXPECT_EQ(state_.total_frames, 0);
  EXPECT_TRUE(state_.total_predictions.empty());

  static int polls = 0;
  polls = 0;
  m_.session().abort_callback = [](void*) { return ++polls >= 3 ? 1 : 0; };
  EXPECT_EQ(infer(small_config(), features(100)), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(m_.session().aborted);
  EXPECT_EQ(state_.total_frames, 12);  // two chunks ran
  m_.session().abort_callback = nullptr;
}

class SortformerRunTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m_.status(), ZELCOR_OK); }

  zelcor_status run(const std::vector<float>& samples, const zelcor_sortformer_stream_ext* ext) {
    zelcor_run_params params;
    zelcor_run_params_init(&params);
    params.ext = ext != nullptr ? &ext->header : nullptr;
    return zelcor_run(m_.loaded->session, samples.data(), static_cast<int>(samples.size()), &params);
  }

  LoadedSortformer m_{fixture::SortformerFixtureSpec{}};
};

TEST_F(SortformerRunTest, TheExtensionIsChecked) {
  const std::vector<float> samples = testkit::seeded_values(3, 16000, 0.1f);
  struct Case {
    const char* what;
    size_t struct_size;
    uint32_t tag;
    int32_t preset;
    zelcor_status expected;
  };
  const Case cases[] = {
      {"preset 4", 24, ZELCOR_SORTFORMER_STREAM_EXT_TAG, 4, ZELCOR_ERR_INVALID_ARGUMENT},
      {"preset -1", 24, ZELCOR_SORTFORMER_STREAM_EXT_TAG, -1, ZELCOR_ERR_INVALID_ARGUMENT},
      {"header only", 16, ZELCOR_SORTFORMER_STREAM_EXT_TAG, 0, ZELCOR_ERR_STRUCT_SIZE},
      {"another tag", 24, ZELCOR_EXT_TAG('W', 'H', 'R', 'N'), 0, ZELCOR_ERR_INVALID_ARGUMENT},
      {"low latency", 24, ZELCOR_SORTFORMER_STREAM_EXT_TAG, 3, ZELCOR_OK},
      {"model default", 24, ZELCOR_SORTFORMER_STREAM_EXT_TAG, 0, ZELCOR_OK},
  };
  for (const Case& c : cases) {
    zelcor_sortformer_stream_ext ext;
    zelcor_sortformer_stream_ext_init(&ext);
    ext.header.struct_size = c.struct_size;
    ext.header.tag = c.tag;
    ext.preset = c.preset;
    EXPECT_EQ(run(samples, &ext), c.expected) << c.what;
  }
}

TEST_F(SortformerRunTest, SegmentsComeFromTheKeptFramesSlotBySlot) {
  // Strong noise drives the fixture's slots over the threshold in some frames.
  const std::vector<float> samples = testkit::seeded_values(11, 3 * 16000, 1.0f);
  ASSERT_EQ(run(samples, nullptr), ZELCOR_OK);
  const SortformerSession& session = m_.session();
  const int32_t kept = session.stream.total_frames;
  EXPECT_EQ(kept, (300 + 7) / 8);  // 300 feature frames of 10 ms
  ASSERT_FALSE(session.speaker_segments.empty());
  int32_t last_speaker = 1;
  int64_t last_end = 0;
  for (const SpeakerSegmentResult& s : session.speaker_segments) {
    ASSERT_GE(s.speaker_id, last_speaker);
    if (s.speaker_id != last_speaker) last_end = 0;
    EXPECT_GT(s.t0_ms, last_end - 1);
    EXPECT_GT(s.t1_ms, s.t0_ms);
    EXPECT_LE(s.t1_ms, kept * 80);
    EXPECT_EQ(s.t0_ms % 80, 0);
    EXPECT_TRUE(std::isnan(s.p));
    last_speaker = s.speaker_id;
    last_end = s.t1_ms;
  }
  EXPECT_EQ(zelcor_n_speaker_segments(m_.loaded->session), static_cast<int>(session.speaker_segments.size()));
}

TEST_F(SortformerRunTest, SizesThatCouldOverrunOrReachTheDisabledSlotAreRefused) {
  const std::vector<float> samples = testkit::seeded_values(11, 16000, 1.0f);
  struct Case {
    const char* variable;
    const char* value;
    zelcor_status expected;
    const char* message;
  };
  const Case cases[] = {
      // 4 slots x (188 + 24805 + 6 + 3) rows reach the disabled index 99999.
      {"ZELCOR_SORTFORMER_STREAM_FIFO_LEN", "24805", ZELCOR_ERR_INVALID_ARGUMENT,
       "sortformer streaming: the speaker cache could hold an index at or beyond the disabled slot"},
      {"ZELCOR_SORTFORMER_STREAM_FIFO_LEN", "-4", ZELCOR_OK, "ZELCOR_SORTFORMER_STREAM_FIFO_LEN=-4 is outside"},
      {"ZELCOR_SORTFORMER_STREAM_CHUNK_LEN", "0", ZELCOR_OK, "ZELCOR_SORTFORMER_STREAM_CHUNK_LEN=0 is outside"},
  };
  for (const Case& c : cases) {
    testkit::LogCapture log;
    ::setenv(c.variable, c.value, 1);
    const zelcor_status status = run(samples, nullptr);
    ::unsetenv(c.variable);
    EXPECT_EQ(status, c.expected) << c.variable << '=' << c.value;
    EXPECT_TRUE(log.contains(c.message)) << c.variable << '=' << c.value;
    EXPECT_EQ(m_.session().has_result, c.expected == ZELCOR_OK) << c.variable << '=' << c.value;
  }
}

TEST_F(SortformerRunTest, AudioTooShortForAFrameGivesNoSegments) {
  ASSERT_EQ(run(std::vector<float>(1, 0.5f), nullptr), ZELCOR_OK);
  EXPECT_EQ(zelcor_n_speaker_segments(m_.loaded->session), 0);
  // One hop of 160 samples is still too short (no inference runs, the marker -1 stays); one sample
  // more gives two feature frames and one output frame.
  const std::pair<size_t, int32_t> cases[] = {{160, -1}, {161, 1}};
  for (const auto& [samples, kept] : cases) {
    m_.session().stream.total_frames = -1;
    ASSERT_EQ(run(testkit::seeded_values(4, samples, 1.0f), nullptr), ZELCOR_OK) << samples;
    EXPECT_EQ(m_.session().stream.total_frames, kept) << samples;
    EXPECT_TRUE(m_.session().has_result) << samples;
  }
}

}  // namespace
}  // namespace zelcor::sortformer::test
