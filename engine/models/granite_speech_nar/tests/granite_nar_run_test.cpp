// Whole runs through the C interface: the transcript against the reference chain, the empty
// transcript, the context limit and the refusals of short or broken input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "granite_nar_reference.h"
#include "models/granite_speech_nar/granite_nar_features.h"
#include "models/granite_speech_nar/granite_nar_model.h"
#include "models/granite_speech_nar/granite_nar_pooling.h"
#include "models/granite_speech_nar/granite_nar_slots.h"
#include "testkit/gguf_fixture.h"

namespace zelcor::granite_nar::test {
namespace {

using fixture::GraniteNarFixtureSpec;
using testkit::LogCapture;

std::vector<float> test_audio(size_t n) { return testkit::seeded_values(17, n, 0.3f); }

// The session's only segment's end, or -1 without exactly one segment.
int64_t only_segment_end(const zelcor_session* session) {
  if (zelcor_n_segments(session) != 1) return -1;
  zelcor_segment segment;
  zelcor_segment_init(&segment);
  if (zelcor_get_segment(session, 0, &segment) != ZELCOR_OK || segment.t0_ms != 0) return -1;
  return segment.t1_ms;
}

// A BPE head that names class `c` in every frame.
void force_bpe_class(GraniteNarFixtureSpec& spec, uint32_t c) {
  spec.values["enc.ctc_bpe.weight"] = std::vector<float>(static_cast<size_t>(spec.hidden) * spec.bpe_output_dim, 0.0f);
  std::vector<float> bias(spec.bpe_output_dim, 0.0f);
  bias[c] = 5.0f;
  spec.values["enc.ctc_bpe.bias"] = bias;
}

// The transcript the reference chain gives for the audio.
std::string reference_transcript(const GraniteNarFixtureSpec& spec, const LoadedNar& m, const std::vector<float>& audio) {
  const auto& model = *static_cast<const GraniteNarModel*>(m.loaded.model);
  std::vector<float> features;
  int32_t T = 0;
  EXPECT_EQ(stack_mel_frames(*model.frontend, audio.data(), static_cast<int64_t>(audio.size()), 1, features, T),
            ZELCOR_OK);
  const EncoderRef enc = reference_encoder(spec, features, T);
  std::vector<float> importance, bpe;
  for (double p : enc.blank_probs) importance.push_back(static_cast<float>(1.0 - p));
  for (const Vec& row : enc.bpe_logits) bpe.insert(bpe.end(), row.begin(), row.end());
  std::vector<int32_t> first_pass, slots, ids;
  pool_bpe_ctc(importance, bpe.data(), static_cast<int32_t>(spec.bpe_output_dim), T,
               static_cast<int32_t>(spec.bpe_pool_window), 0, first_pass);
  if (first_pass.empty()) return "";
  Rows audio_rows = reference_projector(spec, enc.captures);
  audio_rows.resize(std::min(audio_rows.size(), static_cast<size_t>(T / static_cast<int32_t>(spec.downsample_rate))));
  for (Vec& row : audio_rows)
    for (double& v : row) v /= spec.embedding_multiplier;
  build_text_slots(first_pass, fixture::kEos, slots);
  std::vector<float> logits;
  for (const Vec& row : reference_slot_logits(spec, m.file.lm, audio_rows, slots)) logits.insert(logits.end(), row.begin(), row.end());
  collapse_slot_logits(logits.data(), static_cast<int32_t>(spec.vocab_size), static_cast<int32_t>(slots.size()),
                       fixture::kEos, ids);
  return model.vocab.decode(ids.data(), static_cast<int64_t>(ids.size()));
}

TEST(GraniteNarRun, TheTranscriptIsTheReferenceChainsAndOneSegmentSpansTheAudio) {
  GraniteNarFixtureSpec forced;
  force_bpe_class(forced, 5);
  for (const GraniteNarFixtureSpec& spec : {GraniteNarFixtureSpec{}, forced}) {
    LoadedNar m(spec);
    ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
    const std::vector<float> audio = test_audio(16000);
    ASSERT_EQ(zelcor_run(m.loaded.session, audio.data(), 16000, nullptr), ZELCOR_OK);
    const std::string want = reference_transcript(spec, m, audio);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(zelcor_full_text(m.loaded.session), want);
    EXPECT_EQ(zelcor_raw_text(m.loaded.session), want);
    EXPECT_EQ(only_segment_end(m.loaded.session), 1000);
    EXPECT_EQ(zelcor_n_tokens(m.loaded.session), 0);
  }
}

TEST(GraniteNarRun, AMiddleLayerCertainOfBlanksGivesAnEmptyTranscript) {
  GraniteNarFixtureSpec spec;
  spec.values["enc.ctc_proj.weight"] = std::vector<float>(static_cast<size_t>(spec.hidden) * spec.output_dim, 0.0f);
  std::vector<float> bias(spec.output_dim, 0.0f);
  bias[0] = 60.0f;
  spec.values["enc.ctc_proj.bias"] = bias;
  LoadedNar m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<float> audio = test_audio(8000);
  ASSERT_EQ(zelcor_run(m.loaded.session, audio.data(), 8000, nullptr), ZELCOR_OK);
  EXPECT_STREQ(zelcor_full_text(m.loaded.session), "");
  EXPECT_EQ(only_segment_end(m.loaded.session), 500);
}

// Audio of fewer stacked rows than one projector step names ids in the first pass but leaves the
// decoder no audio token: nothing was said, not a broken model.
TEST(GraniteNarRun, AudioShorterThanOneProjectorStepGivesAnEmptyTranscript) {
  GraniteNarFixtureSpec spec;
  force_bpe_class(spec, 5);
  LoadedNar m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<float> audio = test_audio(300);  // one stacked row, below the rate of 2
  LogCapture log;
  ASSERT_EQ(zelcor_run(m.loaded.session, audio.data(), 300, nullptr), ZELCOR_OK);
  EXPECT_STREQ(zelcor_full_text(m.loaded.session), "");
  EXPECT_FALSE(log.contains("granite_nar")) << testing::PrintToString(log.lines());
}

TEST(GraniteNarRun, AudioAndSlotsBeyondTheContextAreRefused) {
  GraniteNarFixtureSpec spec;
  force_bpe_class(spec, 5);
  LoadedNar m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  zelcor_session_params params;
  zelcor_session_params_init(&params);
  params.n_threads = 1;
  params.n_ctx = 30;
  zelcor_session* session = nullptr;
  ASSERT_EQ(zelcor_session_init(m.loaded.model, &params, &session), ZELCOR_OK);
  LogCapture log;
  const std::vector<float> audio = test_audio(16000);  // 50 rows: 25 audio tokens, 8 slots for one id
  EXPECT_EQ(zelcor_run(session, audio.data(), 16000, nullptr), ZELCOR_ERR_INPUT_TOO_LONG);
  EXPECT_TRUE(log.contains("granite_nar run: input too long — 25 audio + 8 text tokens exceed the 30-token "
                           "context. Shorten audio or see zelcor_capabilities.max_audio_ms."));
  EXPECT_STREQ(zelcor_full_text(session), "");
  zelcor_session_free(session);
}

TEST(GraniteNarRun, InputTooShortOrGraphsThatCannotBeBuiltFail) {
  LoadedNar m(GraniteNarFixtureSpec{});
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<float> audio = test_audio(16000);
  {
    LogCapture log;
    EXPECT_EQ(zelcor_run(m.loaded.session, audio.data(), 0, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(log.contains("granite_nar"));
  }
  {
    LogCapture log;
    EXPECT_EQ(zelcor_run(m.loaded.session, audio.data(), 150, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("granite_nar run: mel/stack failed (invalid argument)"));
  }

  GraniteNarFixtureSpec beyond;
  beyond.layer_indices = std::vector<int32_t>{3, -1};
  LoadedNar missing(beyond);
  ASSERT_EQ(missing.loaded.load_status, ZELCOR_OK);
  {
    LogCapture log;
    EXPECT_EQ(zelcor_run(missing.loaded.session, audio.data(), 16000, nullptr), ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(log.contains("granite_nar encoder: missing capture for layer index 3"));
  }

  GraniteNarFixtureSpec heads;
  heads.prj_n_heads = 3;
  force_bpe_class(heads, 5);
  LoadedNar unsplit(heads);
  ASSERT_EQ(unsplit.loaded.load_status, ZELCOR_OK);
  {
    LogCapture log;
    EXPECT_EQ(zelcor_run(unsplit.loaded.session, audio.data(), 16000, nullptr), ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(log.contains("granite_nar projector: prj_hidden (16) % n_heads (3) != 0"));
  }
}

}  // namespace
}  // namespace zelcor::granite_nar::test
