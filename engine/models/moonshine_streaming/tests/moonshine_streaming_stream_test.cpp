// Live streams through the C interface: the "MSST" record and the decode interval, the committed
// text under the agreement counts and commit policies, the end of a stream, the refusal of audio
// beyond the position table, and a clip fed in random pieces against its whole-utterance run.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "models/moonshine_streaming/moonshine_streaming_arch.h"
#include "models/moonshine_streaming/moonshine_streaming_stream.h"
#include "moonshine_streaming_fixture.h"
#include "stream_driver.h"
#include "streaming_test_model.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::moonshine_streaming::test {
namespace {

using fixture::MoonshineStreamingFixtureSpec;
using testkit::LogCapture;

constexpr int32_t kWordOne = fixture::kFirstWordId;  // "▁one"
constexpr int32_t kWordTwo = kWordOne + 1;           // "▁two"
constexpr int32_t kPieceS = kWordOne + 2;            // "s"
constexpr int32_t kWordGo = kWordOne + 3;            // "▁go"
constexpr size_t kFrame = 320;                       // samples of one encoder frame at frame_len 80

std::vector<float> noise(size_t n, uint64_t seed = 5) { return testkit::seeded_values(seed, n, 0.3f); }

MoonshineStreamingFixtureSpec chain_spec(std::vector<int32_t> script) {
  MoonshineStreamingFixtureSpec spec;
  spec.script = std::move(script);
  return spec;
}

// Log lines with their levels while alive.
class LevelledLog {
 public:
  LevelledLog() { zelcor_log_set(&LevelledLog::collect, this); }
  ~LevelledLog() { zelcor_log_set(nullptr, nullptr); }
  LevelledLog(const LevelledLog&) = delete;
  LevelledLog& operator=(const LevelledLog&) = delete;

  // The levels of the lines that contain `text`.
  std::vector<int> levels_of(const std::string& text) const {
    std::lock_guard lock(mutex_);
    std::vector<int> levels;
    for (const auto& [level, line] : lines_) {
      if (line.find(text) != std::string::npos) levels.push_back(level);
    }
    return levels;
  }

 private:
  static void collect(int level, const char* message, void* user_data) {
    auto* self = static_cast<LevelledLog*>(user_data);
    std::lock_guard lock(self->mutex_);
    self->lines_.emplace_back(level, message != nullptr ? message : "");
  }
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
};

struct RecordCase {
  const char* name;
  bool with_record;
  size_t size;
  uint32_t tag;
  int32_t interval_ms;
  zelcor_status status;
  int32_t interval_frames;  // when accepted
};

TEST(MoonshineStreamingRecord, TheRecordIsCheckedAndSetsTheDecodeInterval) {
  constexpr uint32_t kTag = ZELCOR_MOONSHINE_STREAMING_STREAM_EXT_TAG;
  const RecordCase cases[] = {
      {"no record", false, 24, kTag, 0, ZELCOR_OK, 12},
      {"default", true, 24, kTag, -1, ZELCOR_OK, 12},
      {"every frame", true, 24, kTag, 0, ZELCOR_OK, 1},
      {"one second", true, 24, kTag, 1000, ZELCOR_OK, 50},
      {"minus two", true, 24, kTag, -2, ZELCOR_ERR_INVALID_ARGUMENT, 0},
      {"most negative", true, 24, kTag, INT32_MIN, ZELCOR_ERR_INVALID_ARGUMENT, 0},
      {"20 bytes", true, 20, kTag, -1, ZELCOR_ERR_STRUCT_SIZE, 0},
      {"below the header", true, 12, kTag, -1, ZELCOR_ERR_STRUCT_SIZE, 0},
      {"another tag", true, 24, ZELCOR_EXT_TAG('V', 'R', 'S', 'T'), -1, ZELCOR_ERR_INVALID_ARGUMENT, 0},
  };
  StreamingModel m(chain_spec({kWordGo, fixture::kEosId}));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  for (const RecordCase& c : cases) {
    zelcor_moonshine_streaming_stream_ext ext;
    zelcor_moonshine_streaming_stream_ext_init(&ext);
    ext.header.struct_size = c.size;
    ext.header.tag = c.tag;
    ext.min_decode_interval_ms = c.interval_ms;
    zelcor_stream_params params;
    zelcor_stream_params_init(&params);
    params.ext = c.with_record ? &ext.header : nullptr;
    EXPECT_EQ(zelcor_stream_begin(&m.session(), nullptr, &params), c.status) << c.name;
    if (c.status == ZELCOR_OK) {
      EXPECT_EQ(m.session().stream.geometry.interval, c.interval_frames) << c.name;
    }
    zelcor_stream_reset(&m.session());
  }
  zelcor_moonshine_streaming_stream_ext ext;
  zelcor_moonshine_streaming_stream_ext_init(&ext);
  zelcor_run_params run;
  zelcor_run_params_init(&run);
  run.ext = &ext.header;
  const std::vector<float> audio = noise(kFrame);
  EXPECT_EQ(zelcor_run(&m.session(), audio.data(), static_cast<int>(audio.size()), &run),
            ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(accepts_ext(&m.model(), 0, ZELCOR_MOONSHINE_STREAMING_STREAM_EXT_TAG));
  EXPECT_TRUE(accepts_ext(&m.model(), 1, ZELCOR_MOONSHINE_STREAMING_STREAM_EXT_TAG));
}

// Interval 0: a feed that finishes a frame decodes, one that does not only keeps its samples.
TEST(MoonshineStreamingFeed, IntervalZeroDecodesAfterEveryFeedThatFinishesAFrame) {
  StreamingModel m(chain_spec({kWordOne, kWordTwo, fixture::kEosId}));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  StreamOptions options;
  options.interval_ms = 0;
  ASSERT_EQ(begin_stream(&m.session(), options), ZELCOR_OK);
  const StreamState& st = m.session().stream;
  const struct {
    size_t samples;
    int32_t frames_done;
    bool changed;
    int32_t revision;
  } feeds[] = {
      {959, 0, false, 0},  // two frames of look-ahead are not yet complete
      {1, 1, true, 1},     // frame 0 finished and decoded
      {100, 1, false, 1},  // no frame
      {600, 3, false, 1},  // frames 1 and 2: the same text again
      {1280, 7, true, 2},  // four frames at once, one decode; three alike commit the text
  };
  for (const auto& f : feeds) {
    zelcor_stream_update u;
    ASSERT_EQ(feed_stream(&m.session(), noise(f.samples), u), ZELCOR_OK);
    EXPECT_EQ(st.frames_done, f.frames_done) << f.samples;
    EXPECT_EQ(st.frames_at_last_decode, f.frames_done) << f.samples;
    EXPECT_EQ(u.result_changed, f.changed) << f.samples;
    EXPECT_EQ(u.revision, f.revision) << f.samples;
    if (f.frames_done > 0) {
      EXPECT_EQ(m.session().cache.T_enc, f.frames_done);
      EXPECT_EQ(m.session().full_text, "one two");
    }
  }
}

struct CommitCase {
  const char* name;
  int32_t agreement_n;
  int32_t policy;
  std::vector<std::string> committed;  // after each decoding feed
};

TEST(MoonshineStreamingCommit, TheCommittedTextFollowsTheAgreementAndThePolicy) {
  const CommitCase cases[] = {
      {"every decode commits", 1, ZELCOR_COMMIT_DEFAULT, {"one twos", "one twos", "one twos"}},
      {"three decodes by default", 0, ZELCOR_COMMIT_DEFAULT, {"", "", "one twos"}},
      {"two decodes", 2, ZELCOR_COMMIT_STABLE_PREFIX, {"", "one twos", "one twos"}},
      {"only at the end", 1, ZELCOR_COMMIT_AT_FINALIZE, {"", "", ""}},
  };
  StreamingModel m(chain_spec({kWordOne, kWordTwo, kPieceS, fixture::kEosId}));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  MoonshineStreamingSession& s = m.session();
  for (const CommitCase& c : cases) {
    StreamOptions options;
    options.interval_ms = 0;
    options.agreement_n = c.agreement_n;
    options.commit_policy = c.policy;
    ASSERT_EQ(begin_stream(&s, options), ZELCOR_OK) << c.name;
    const size_t pieces[] = {3 * kFrame, kFrame, kFrame};
    for (size_t i = 0; i < 3; ++i) {
      zelcor_stream_update u;
      ASSERT_EQ(feed_stream(&s, noise(pieces[i]), u), ZELCOR_OK) << c.name;
      ASSERT_EQ(s.stream.frames_at_last_decode, static_cast<int32_t>(i) + 1) << c.name;
      EXPECT_EQ(s.full_text, "one twos") << c.name;
      EXPECT_EQ(s.committed_text, c.committed[i]) << c.name << ", decode " << i;
      EXPECT_EQ(s.committed_text + s.tentative_text, "one twos") << c.name << ", decode " << i;
      EXPECT_EQ(u.audio_committed_ms,
                c.policy == ZELCOR_COMMIT_AT_FINALIZE ? 0 : 20 * (static_cast<int64_t>(i) + 1));
    }
    zelcor_stream_update u;
    ASSERT_EQ(finalize_stream(&s, u), ZELCOR_OK) << c.name;
    EXPECT_TRUE(u.is_final);
    EXPECT_EQ(s.committed_text, "one twos") << c.name;
    EXPECT_TRUE(s.tentative_text.empty()) << c.name;
    EXPECT_EQ(s.committed_tokens, 3) << c.name;
    EXPECT_EQ(s.committed_segments, 1) << c.name;
    EXPECT_EQ(u.audio_committed_ms, u.input_received_ms) << c.name;
    EXPECT_EQ(u.buffered_ms, 0) << c.name;
    EXPECT_TRUE(s.stream.decodes.empty()) << c.name;
    zelcor_stream_reset(&s);
  }
}

TEST(MoonshineStreamingFinalize, WithoutAFinishedFrameNothingIsDecoded) {
  StreamingModel m(chain_spec({kWordGo, fixture::kEosId}));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  MoonshineStreamingSession& s = m.session();
  const struct {
    size_t samples;
    size_t padded;
    int64_t received_ms;
  } cases[] = {{0, 0, 0}, {100, 160, 6}, {239, 240, 14}};
  for (const auto& c : cases) {
    ASSERT_EQ(begin_stream(&s, StreamOptions{}), ZELCOR_OK);
    zelcor_stream_update u;
    if (c.samples > 0) {
      ASSERT_EQ(feed_stream(&s, noise(c.samples), u), ZELCOR_OK);
    }
    zelcor_stream_update_init(&u);
    ASSERT_EQ(stream_finalize(&s, &u), ZELCOR_OK) << c.samples;
    EXPECT_FALSE(u.result_changed) << c.samples;
    EXPECT_EQ(u.revision, 1) << c.samples;
    EXPECT_EQ(u.input_received_ms, c.received_ms) << c.samples;
    EXPECT_EQ(u.audio_committed_ms, c.received_ms) << c.samples;
    EXPECT_EQ(u.buffered_ms, 0) << c.samples;
    EXPECT_EQ(s.stream.samples.size(), c.padded) << c.samples;
    EXPECT_EQ(s.stream.frames_done, 0) << c.samples;
    EXPECT_FALSE(s.has_result) << c.samples;
    EXPECT_EQ(s.decode_us, 0) << c.samples;
    zelcor_stream_reset(&s);
  }
}

// Windows without look-ahead finish every complete frame on its feed, so the last decode covers
// them all: the end decodes nothing more and warns about a cut final transcript.
TEST(MoonshineStreamingFinalize, ACutDecodeOfEveryFrameStandsAsTheFinalTranscript) {
  std::vector<int32_t> endless;
  for (int32_t t = kWordOne; t < 30; ++t) endless.push_back(t);
  const struct {
    const char* name;
    uint32_t frame_len, positions;
    std::vector<int32_t> script;
    size_t frames;
    const char* quiet_line;  // logged at debug level by the stream's decode
    const char* reason;
  } cases[] = {
      {"budget", 80, 32, endless, 2, "moonshine run: output truncated at 24 tokens",
       "reached the generation budget"},
      {"repetition",
       640,
       128,
       {kWordOne, kWordTwo},
       50,
       "moonshine_streaming run: output began repeating",
       "stopped when the output began repeating"},
  };
  for (const auto& c : cases) {
    MoonshineStreamingFixtureSpec spec = chain_spec(c.script);
    spec.frame_len = c.frame_len;
    spec.max_position_embeddings = c.positions;
    spec.sliding_windows = {3, 1, 3, 1};
    spec.dec_ffn_dim = 32;
    StreamingModel m(spec);
    ASSERT_EQ(m.load_status(), ZELCOR_OK) << c.name;
    MoonshineStreamingSession& s = m.session();
    StreamOptions options;
    options.interval_ms = 0;
    ASSERT_EQ(begin_stream(&s, options), ZELCOR_OK);
    zelcor_stream_update u;
    {
      LevelledLog log;
      ASSERT_EQ(feed_stream(&s, noise(c.frames * 4 * c.frame_len), u), ZELCOR_OK) << c.name;
      ASSERT_EQ(s.stream.frames_at_last_decode, static_cast<int32_t>(c.frames)) << c.name;
      ASSERT_TRUE(s.stream.last_truncated) << c.name;
      EXPECT_EQ(log.levels_of(c.quiet_line), std::vector<int>{ZELCOR_LOG_DEBUG}) << c.name;
    }
    const std::string text = s.full_text;
    const size_t tokens = s.tokens.size();
    ASSERT_FALSE(text.empty());
    LevelledLog log;
    ASSERT_EQ(finalize_stream(&s, u), ZELCOR_OK) << c.name;
    const std::string warning = std::string("moonshine_streaming stream: the final transcript ") + c.reason +
                                " before end-of-stream; it may be incomplete.";
    EXPECT_EQ(log.levels_of(warning), std::vector<int>{ZELCOR_LOG_WARN}) << c.name;
    EXPECT_TRUE(log.levels_of("moonshine run: output truncated").empty()) << c.name;
    EXPECT_EQ(s.full_text, text) << c.name;
    EXPECT_EQ(s.committed_text, text) << c.name;
    EXPECT_EQ(s.committed_tokens, static_cast<int32_t>(tokens)) << c.name;
    EXPECT_TRUE(u.result_changed) << c.name;
  }
}

// 34 frames at once finish 32, the position table's rows; the next frame is refused, and so is an
// end that would finish it.
TEST(MoonshineStreamingLimit, FramesBeyondThePositionTableAreRefused) {
  StreamingModel m(chain_spec({kWordGo, fixture::kEosId}));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  MoonshineStreamingSession& s = m.session();
  const std::string refusal =
      "moonshine_streaming stream: audio of 33 encoder frames is longer than the 32 positions the model "
      "covers "
      "(640 ms)";
  for (bool at_the_end : {false, true}) {
    ASSERT_EQ(begin_stream(&s, StreamOptions{}), ZELCOR_OK);
    zelcor_stream_update u;
    ASSERT_EQ(feed_stream(&s, noise((at_the_end ? 33 : 34) * kFrame), u), ZELCOR_OK);
    EXPECT_EQ(s.stream.frames_done, at_the_end ? 31 : 32);
    EXPECT_EQ(s.full_text, "go");
    LogCapture log;
    const zelcor_status status = at_the_end ? finalize_stream(&s, u) : feed_stream(&s, noise(kFrame), u);
    EXPECT_EQ(status, ZELCOR_ERR_INPUT_TOO_LONG) << at_the_end;
    EXPECT_TRUE(log.contains(refusal)) << at_the_end;
    EXPECT_EQ(s.stream.frames_done, at_the_end ? 31 : 32);
    EXPECT_EQ(s.stream_state, 3);  // failed
    zelcor_stream_reset(&s);
  }
}

TEST(MoonshineStreamingFeed, AnAbortStopsTheFeed) {
  StreamingModel m(chain_spec({kWordGo, fixture::kEosId}));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  ASSERT_EQ(begin_stream(&m.session(), StreamOptions{}), ZELCOR_OK);
  m.session().abort_callback = [](void*) { return 1; };
  zelcor_stream_update u;
  EXPECT_EQ(feed_stream(&m.session(), noise(kFrame), u), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(m.session().aborted);
  EXPECT_TRUE(m.session().stream.samples.empty());
  EXPECT_EQ(m.session().stream_state, 3);
}

// Seeded weights: a clip fed in pieces of random sizes, twice with a reset between, keeps the cross
// keys and values of the whole-utterance run and ends on its text.
TEST(MoonshineStreamingEquivalence, RandomPiecesGiveTheWholeUtterancesCrossKeysAndText) {
  MoonshineStreamingFixtureSpec spec;
  spec.scale = 0.6f;
  spec.seed = 5;
  spec.adapter_has_proj = true;
  spec.dec_n_layers = 2;
  StreamingModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  MoonshineStreamingSession& s = m.session();
  constexpr int32_t kFrames = 24;
  const std::vector<float> clip = noise(kFrames * kFrame, 4);
  const zelcor_status whole = zelcor_run(&s, clip.data(), static_cast<int>(clip.size()), nullptr);
  ASSERT_TRUE(whole == ZELCOR_OK || whole == ZELCOR_ERR_OUTPUT_TRUNCATED || whole == ZELCOR_ERR_REPETITION);
  ASSERT_EQ(s.cache.T_enc, kFrames);
  const int32_t heads = m.model().hp.dec_n_heads;
  const std::vector<float> whole_k = read_cross_by_frame(s.cache, s.cache.cross_k, heads),
                           whole_v = read_cross_by_frame(s.cache, s.cache.cross_v, heads);
  const std::string whole_text = s.full_text;
  ASSERT_FALSE(whole_text.empty());

  const size_t per_layer = size_t{16} * kFrames;
  for (uint32_t seed : {7u, 8u}) {
    std::mt19937 pick(seed);
    std::uniform_int_distribution<size_t> size(1, 1500);
    ASSERT_EQ(begin_stream(&s, StreamOptions{}), ZELCOR_OK);
    zelcor_stream_update u;
    for (size_t at = 0; at < clip.size();) {
      const size_t n = std::min(size(pick), clip.size() - at);
      ASSERT_EQ(feed_stream(&s,
                            {clip.begin() + static_cast<std::ptrdiff_t>(at),
                             clip.begin() + static_cast<std::ptrdiff_t>(at + n)},
                            u),
                ZELCOR_OK);
      at += n;
    }
    ASSERT_EQ(finalize_stream(&s, u), ZELCOR_OK) << seed;
    ASSERT_EQ(s.stream.frames_done, kFrames);
    ASSERT_EQ(s.stream.keys.size(), 2u);
    for (size_t l = 0; l < 2; ++l) {
      ASSERT_EQ(s.stream.keys[l].size(), per_layer);
      ASSERT_EQ(s.stream.values[l].size(), per_layer);
      for (size_t i = 0; i < per_layer; ++i) {
        const float k = whole_k[l * per_layer + i], v = whole_v[l * per_layer + i];
        ASSERT_NEAR(s.stream.keys[l][i], k, 1e-4 * (1.0 + std::abs(k))) << "layer " << l << ", " << i;
        ASSERT_NEAR(s.stream.values[l][i], v, 1e-4 * (1.0 + std::abs(v))) << "layer " << l << ", " << i;
      }
    }
    EXPECT_EQ(s.full_text, whole_text) << seed;
    EXPECT_EQ(s.committed_text, whole_text) << seed;
    EXPECT_LE(s.stream.samples.size(), clip.size());
    zelcor_stream_reset(&s);
    EXPECT_TRUE(s.stream.samples.empty());
    EXPECT_EQ(s.stream.keys.size(), 2u);
    EXPECT_TRUE(s.stream.keys[0].empty());
    EXPECT_EQ(s.stream.frames_done, 0);
  }
}

}  // namespace
}  // namespace zelcor::moonshine_streaming::test
