// Multitalker recognition of a seeded model that embeds a diarizer: the speaker passes driven by
// probability matrices the tests give, and whole runs through the diarizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fastconformer_reference.h"
#include "loaded_sortformer.h"
#include "models/parakeet/multitalker/multitalker_offline.h"
#include "models/parakeet/multitalker/multitalker_run.h"
#include "models/parakeet/multitalker/multitalker_streaming.h"
#include "models/parakeet/parakeet_model.h"
#include "parakeet_fixture.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"
#include "zelcor.h"

namespace zelcor::parakeet {
namespace {

using fixture::ParakeetFixtureSpec;
using testkit::LogCapture;

constexpr int kClipSamples = 12800;  // 0.8 s: 81 mel frames, ten stream chunks
constexpr int32_t kDiarizerFrames = 11;

ParakeetFixtureSpec multitalker_spec(bool kernels = true) {
  ParakeetFixtureSpec spec;
  spec.head = "rnnt";
  spec.style = "chunked_limited";
  spec.speaker_kernels = kernels;
  spec.diarizer = true;
  return spec;
}

struct MultitalkerModel {
  explicit MultitalkerModel(const ParakeetFixtureSpec& spec) : loaded(fixture::make_parakeet_fixture(spec)) {
    zelcor_run_params_init(&params);
  }
  ParakeetSession& session() const { return *static_cast<ParakeetSession*>(loaded.session); }
  const ParakeetModel& model() const { return *static_cast<const ParakeetModel*>(loaded.model); }
  testkit::LoadedModel loaded;
  zelcor_run_params params{};
};

// Probabilities of `frames` rows for two speakers: 0.9 in each speaker's frames, 0.1 elsewhere.
std::vector<float> two_speakers(const std::set<int32_t>& first, const std::set<int32_t>& second,
                                int32_t frames = kDiarizerFrames) {
  std::vector<float> m(static_cast<size_t>(frames) * 2, 0.1f);
  for (int32_t f : first) m[static_cast<size_t>(f) * 2] = 0.9f;
  for (int32_t f : second) m[static_cast<size_t>(f) * 2 + 1] = 0.9f;
  return m;
}

struct TimedToken {
  int32_t id;
  int64_t t0, t1;
  bool operator==(const TimedToken&) const = default;
};

std::vector<TimedToken> timed(const std::vector<TokenResult>& tokens) {
  std::vector<TimedToken> out;
  for (const TokenResult& t : tokens) out.push_back({t.id, t.t0_ms, t.t1_ms});
  return out;
}

// The speakers' results of one pass over the clip.
std::vector<SpeakerResult> speaker_pass(MultitalkerModel& m, const std::vector<float>& clip,
                                        const std::vector<float>& probabilities, bool supervised, bool offline,
                                        int* status) {
  const SpeakerProbabilities p{probabilities, static_cast<int32_t>(probabilities.size() / 2), 2};
  const std::vector<int32_t> active = active_speakers(p);
  SpeakerPass pass;
  pass.samples = clip.data();
  pass.n_samples = static_cast<int>(clip.size());
  pass.params = &m.params;
  pass.probabilities = p;
  pass.active = active;
  pass.supervised = supervised;
  pass.frame_ms = 80;
  std::vector<SpeakerResult> results;
  PassTimes times;
  *status = offline ? run_multitalker_offline(m.session(), m.model(), pass, results, times)
                    : run_multitalker_streaming(m.session(), m.model(), pass, results, times);
  return results;
}

const SpeakerResult* result_of(const std::vector<SpeakerResult>& results, int32_t speaker) {
  for (const SpeakerResult& r : results) {
    if (r.speaker == speaker) return &r;
  }
  return nullptr;
}

// Speaker 0 talks in frames 0, 1 and 6, speaker 1 in 3, 4 and 9: each takes part in chunks the
// other does not (a chunk's window reaches one chunk back), so with their states swapped in and
// out chunk by chunk each recognises what it recognises alone. Tokens fall on the frames of the
// chunks the speaker took part in.
TEST(MultitalkerStreaming, InterleavedSpeakersRecogniseAsEachAlone) {
  MultitalkerModel m(multitalker_spec());
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<float> clip = testkit::seeded_values(41, kClipSamples, 0.5f);
  const std::set<int32_t> first = {0, 1, 6}, second = {3, 4, 9};
  const std::set<int64_t> first_chunks = {0, 1, 2, 6, 7}, second_chunks = {3, 4, 5, 9, 10};
  size_t tokens = 0;
  for (const bool supervised : {false, true}) {
    int status = -1;
    const std::vector<SpeakerResult> both = speaker_pass(m, clip, two_speakers(first, second), supervised, false, &status);
    ASSERT_EQ(status, ZELCOR_OK);
    const std::vector<SpeakerResult> alone0 = speaker_pass(m, clip, two_speakers(first, {}), supervised, false, &status);
    ASSERT_EQ(status, ZELCOR_OK);
    const std::vector<SpeakerResult> alone1 = speaker_pass(m, clip, two_speakers({}, second), supervised, false, &status);
    ASSERT_EQ(status, ZELCOR_OK);
    for (const auto& [speaker, alone, chunks] :
         {std::tuple{0, &alone0, &first_chunks}, std::tuple{1, &alone1, &second_chunks}}) {
      const SpeakerResult* mixed = result_of(both, speaker);
      const SpeakerResult* single = result_of(*alone, speaker);
      ASSERT_EQ(mixed == nullptr, single == nullptr) << speaker;
      if (mixed == nullptr) continue;
      EXPECT_EQ(timed(mixed->tokens), timed(single->tokens)) << speaker << " supervised " << supervised;
      EXPECT_EQ(mixed->text, single->text);
      for (const TokenResult& t : mixed->tokens) EXPECT_TRUE(chunks->contains(t.t0_ms / 80)) << t.t0_ms;
      tokens += mixed->tokens.size();
    }
  }
  EXPECT_GT(tokens, 0u);
}

// Gather mode keeps speaker 1's chunks (frames 3 to 5 with chunks of one frame: its own frames
// and the one after) and maps the times back there; masked mode runs the whole clip.
TEST(MultitalkerOffline, GatheredSpeakersTimesLieInTheirFrames) {
  MultitalkerModel m(multitalker_spec());
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<float> clip = testkit::seeded_values(42, kClipSamples, 0.5f);
  int status = -1;
  const std::vector<SpeakerResult> gathered = speaker_pass(m, clip, two_speakers({0, 1}, {3, 4}), true, true, &status);
  ASSERT_EQ(status, ZELCOR_OK);
  const std::set<int64_t> frames[] = {{0, 1, 2}, {3, 4, 5}};
  size_t tokens = 0;
  for (const SpeakerResult& r : gathered) {
    ASSERT_LT(r.speaker, 2);
    for (const TokenResult& t : r.tokens) {
      EXPECT_TRUE(frames[r.speaker].contains(t.t0_ms / 80)) << r.speaker << " " << t.t0_ms;
      EXPECT_TRUE(frames[r.speaker].contains(t.t1_ms / 80 - 1)) << r.speaker << " " << t.t1_ms;
    }
    tokens += r.tokens.size();
  }
  EXPECT_GT(tokens, 0u);
  const std::vector<SpeakerResult> masked = speaker_pass(m, clip, two_speakers({0, 1}, {3, 4}), false, true, &status);
  ASSERT_EQ(status, ZELCOR_OK);
  EXPECT_EQ(masked.size(), 2u);
}

TEST(MultitalkerRun, NobodyTalkingGivesAValidEmptyResult) {
  MultitalkerModel m(multitalker_spec());
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<float> clip = testkit::seeded_values(43, kClipSamples, 0.5f);
  const std::vector<float> silence = two_speakers({}, {});
  ParakeetSession& s = m.session();
  s.full_text = "stale";
  for (const bool offline : {false, true}) {
    MultitalkerSwitches switches;
    switches.offline = offline;
    ASSERT_EQ(recognise_speakers(s, m.model(), clip.data(), kClipSamples, &m.params, {silence, kDiarizerFrames, 2},
                                 80.0, switches, 1234),
              ZELCOR_OK);
    EXPECT_TRUE(s.has_result);
    EXPECT_EQ(s.timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
    EXPECT_EQ(s.full_text, "");
    EXPECT_TRUE(s.segments.empty());
    EXPECT_TRUE(s.speaker_segments.empty());
    EXPECT_EQ(s.mel_us, 0);
    EXPECT_EQ(s.encode_us, 1234);
    EXPECT_EQ(s.decode_us, 0);
  }
}

// The merged result of two speakers: segments in time order with ids from 1, speaker segments of
// the matrix's runs at 80 ms, the caller's timestamp kind, and the diarizer's time in the encoder's.
TEST(MultitalkerRun, MergedResultWithSpeakerSegments) {
  MultitalkerModel m(multitalker_spec());
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<float> clip = testkit::seeded_values(44, kClipSamples, 0.5f);
  const std::vector<float> probabilities = two_speakers({0, 1, 6}, {3, 4, 9, 10});
  ParakeetSession& s = m.session();
  for (const bool offline : {false, true}) {
    MultitalkerSwitches switches;
    switches.offline = offline;
    m.params.timestamps = ZELCOR_TIMESTAMPS_WORD;
    ASSERT_EQ(recognise_speakers(s, m.model(), clip.data(), kClipSamples, &m.params,
                                 {probabilities, kDiarizerFrames, 2}, 80.0, switches, 5000),
              ZELCOR_OK);
    EXPECT_TRUE(s.has_result);
    EXPECT_EQ(s.timestamp_kind, ZELCOR_TIMESTAMPS_WORD);
    EXPECT_TRUE(s.tokens.empty());
    EXPECT_GE(s.encode_us, 5000);
    for (size_t i = 1; i < s.segments.size(); ++i) EXPECT_LE(s.segments[i - 1].t0_ms, s.segments[i].t0_ms);
    for (const SegmentResult& seg : s.segments) EXPECT_TRUE(seg.speaker_id == 1 || seg.speaker_id == 2);
    const struct {
      int64_t t0, t1;
      int32_t id;
    } expected[] = {{0, 160, 1}, {480, 560, 1}, {240, 400, 2}, {720, 880, 2}};
    ASSERT_EQ(s.speaker_segments.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(s.speaker_segments[i].t0_ms, expected[i].t0) << i;
      EXPECT_EQ(s.speaker_segments[i].t1_ms, expected[i].t1) << i;
      EXPECT_EQ(s.speaker_segments[i].speaker_id, expected[i].id) << i;
      EXPECT_TRUE(std::isnan(s.speaker_segments[i].p));
    }
  }
}

TEST(MultitalkerRun, GatherModeNeedsSpeakerKernels) {
  MultitalkerModel m(multitalker_spec(false));
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<float> clip = testkit::seeded_values(45, kClipSamples, 0.5f);
  MultitalkerSwitches switches;
  switches.offline = true;
  const LogCapture log;
  EXPECT_EQ(recognise_speakers(m.session(), m.model(), clip.data(), kClipSamples, &m.params,
                               {two_speakers({2}, {}), kDiarizerFrames, 2}, 80.0, switches, 0),
            ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("parakeet run: speaker supervision requested but model has no spk kernel"));
  EXPECT_FALSE(m.session().has_result);
  switches.masked = true;  // masked mode conditions the features instead
  EXPECT_EQ(recognise_speakers(m.session(), m.model(), clip.data(), kClipSamples, &m.params,
                               {two_speakers({2}, {}), kDiarizerFrames, 2}, 80.0, switches, 0),
            ZELCOR_OK);
}

TEST(MultitalkerRun, TheDiarizerStreamsInTheRecognisersChunks) {
  MultitalkerModel m(multitalker_spec());
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const sortformer::SortformerStreamConfig c =
      multitalker_diarizer_config(m.model().diarizer->net.hparams, m.model().hp);
  EXPECT_EQ(c.chunk_len, 1);  // att_context_right 0
  EXPECT_EQ(c.lc, 0);
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.fifo_len, 188);
  EXPECT_EQ(c.spkcache_len, 188);
  EXPECT_EQ(c.spkcache_update_period, 188);
  EXPECT_EQ(c.first_chunk_frames, 9);  // 8 x 0 + sampling_frames_first 9
  EXPECT_EQ(c.chunk_overlap_frames, 9);
  EXPECT_EQ(c.drop_frames, 2);
}

// The double-precision probabilities (rows of the speakers) of the embedded diarizer, its values as
// the fixture wrote them, over `mel` (band-major, n_frames) in aligned chunks: the first chunk reads
// first_chunk_frames frames alone, each later one reaches chunk_overlap_frames back and drops its first
// drop_frames subsampled frames; a chunk's frames go behind every earlier chunk's (a FIFO with room
// for all of them) through the layers and the head, and the probabilities of its own frames are kept.
std::vector<double> reference_aligned_diarizer(const ParakeetFixtureSpec& spec,
                                               const sortformer::SortformerStreamConfig& c,
                                               const std::vector<float>& mel, int32_t n_frames) {
  sortformer::fixture::SortformerFixtureSpec net;  // the diarizer's sizes: the fixture's defaults
  net.num_mels = spec.num_mels;
  const conformer_test::TensorValues values = [&](const std::string& name) {
    return testkit::ref::to_double(fixture::fixture_tensor_values(spec, "sortformer." + name));
  };
  const int64_t D = net.enc_d_model, S = net.max_speakers, sub = net.subsampling_factor;
  std::vector<double> behind, out;  // the earlier chunks' kept frames, scaled; the kept probabilities
  for (int32_t start = 0, k = 0; start < n_frames; ++k) {
    const int32_t begin = k == 0 ? start : std::max(0, start - c.chunk_overlap_frames);
    const int32_t end = std::min<int32_t>(
        n_frames, static_cast<int32_t>(k == 0 ? start + c.first_chunk_frames : start + c.chunk_len * sub));
    const int64_t drop = k == 0 ? 0 : c.drop_frames;
    std::vector<float> window;
    for (int64_t r = 0; r < net.num_mels; ++r)
      window.insert(window.end(), mel.begin() + r * n_frames + begin, mel.begin() + r * n_frames + end);
    int64_t own = 0;
    conformer_test::ReferenceVariant variant;
    variant.before_layers = [&](std::vector<double>& x, int64_t& frames) {
      const int64_t dropped = std::min(drop, frames);
      own = frames - dropped;
      behind.insert(behind.end(), x.begin() + dropped * D, x.end());
      x = behind;
      frames = static_cast<int64_t>(behind.size()) / D;
    };
    int64_t rows = 0;
    const std::vector<double> encoded = conformer_test::reference_fastconformer(
        values, sortformer::test::encoder_dims(net), window, end - begin, &rows, variant);
    const std::vector<double> probabilities =
        sortformer::test::reference_head(values, "", sortformer::test::head_dims(net), encoded, rows);
    out.insert(out.end(), probabilities.end() - own * S, probabilities.end());
    start = end;
  }
  return out;
}

// Whole runs with diarization on: the diarizer's probabilities in the recogniser's aligned chunks
// (over the features its front end gave) match the double-precision network, and the result is what the speaker passes make of them, in
// both variants; an abort before the diarizer stops the run.
TEST(MultitalkerRun, WholeRunsRecogniseTheDiarizersSpeakers) {
  MultitalkerModel m(multitalker_spec());
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<float> clip = testkit::seeded_values(46, kClipSamples, 0.5f);
  m.params.diarize = ZELCOR_TOGGLE_ON;
  ParakeetSession& s = m.session();
  for (const bool offline : {false, true}) {
    if (offline) setenv("ZELCOR_MULTITALKER_OFFLINE", "", 1);
    ASSERT_EQ(zelcor_run(m.loaded.session, clip.data(), kClipSamples, &m.params), ZELCOR_OK) << offline;
    EXPECT_TRUE(s.has_result);
    const int32_t M = s.diarizer_stream.total_frames;
    EXPECT_EQ(M, 10);  // ceil(80 / 8): the diarizer's front end makes ceil(samples / hop) frames
    const std::vector<float> probabilities = s.diarizer_stream.total_predictions;
    const sortformer::SortformerStreamConfig config =
        multitalker_diarizer_config(m.model().diarizer->net.hparams, m.model().hp);
    const int32_t mel_frames = static_cast<int32_t>(s.diarizer_mel.size() / multitalker_spec().num_mels);
    EXPECT_EQ(s.diarizer_stream.cache.length, 0) << "the reference holds every chunk in the FIFO";
    const std::vector<double> expected =
        reference_aligned_diarizer(multitalker_spec(), config, s.diarizer_mel, mel_frames);
    ASSERT_EQ(probabilities.size(), expected.size()) << offline;
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_NEAR(probabilities[i], expected[i], 1e-4) << offline << ' ' << i;
    const std::vector<TimedToken> tokens = timed(s.tokens);
    const std::string text = s.full_text;
    const auto speaker_segments = s.speaker_segments.size();
    const auto segments = s.segments.size();
    const SpeakerProbabilities p{probabilities, M, 4};
    ASSERT_EQ(recognise_speakers(s, m.model(), clip.data(), kClipSamples, &m.params, p, 80.0, multitalker_switches(),
                                 0),
              ZELCOR_OK);
    EXPECT_EQ(timed(s.tokens), tokens);
    EXPECT_EQ(s.full_text, text);
    EXPECT_EQ(s.segments.size(), segments);
    EXPECT_EQ(s.speaker_segments.size(), speaker_segments);
    unsetenv("ZELCOR_MULTITALKER_OFFLINE");
  }
  s.abort_callback = [](void*) { return 1; };
  EXPECT_EQ(zelcor_run(m.loaded.session, clip.data(), kClipSamples, &m.params), ZELCOR_ERR_ABORTED);
  EXPECT_FALSE(s.has_result);
}

TEST(MultitalkerRun, DiarizationOnAModelWithoutADiarizerRunsOneSpeaker) {
  ParakeetFixtureSpec spec = multitalker_spec();
  spec.diarizer = false;
  MultitalkerModel m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<float> clip = testkit::seeded_values(47, kClipSamples, 0.5f);
  ASSERT_EQ(zelcor_run(m.loaded.session, clip.data(), kClipSamples, &m.params), ZELCOR_OK);
  const std::vector<TimedToken> single = timed(m.session().tokens);
  m.params.diarize = ZELCOR_TOGGLE_ON;
  ASSERT_EQ(zelcor_run(m.loaded.session, clip.data(), kClipSamples, &m.params), ZELCOR_OK);
  EXPECT_EQ(timed(m.session().tokens), single);
  ASSERT_EQ(m.session().segments.size(), 1u);
  EXPECT_EQ(m.session().segments[0].speaker_id, 0);
}

}  // namespace
}  // namespace zelcor::parakeet
