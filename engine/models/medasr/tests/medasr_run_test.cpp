// Single runs through the C interface: recognition on the 40 ms token grid, the range warning, and the
// refusals before any graph is built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "medasr_fixture.h"
#include "medasr_reference.h"
#include "medasr_test_support.h"
#include "models/medasr/medasr_decode.h"
#include "models/medasr/medasr_frontend.h"

namespace zelcor::medasr::test {
namespace {

using fixture::MedAsrFixtureSpec;

// The reference's greedy emissions for the model's own features of the clip.
void reference_emissions(const MedAsrFixtureSpec& spec, const LoadedMedAsr& m,
                         const std::vector<float>& audio, std::vector<int32_t>& ids,
                         std::vector<int32_t>& frames) {
  std::vector<float> features;
  int32_t mel_frames = 0;
  ASSERT_EQ(compute_medasr_features(*m.model().frontend, audio.data(), static_cast<int>(audio.size()), 1,
                                    features, mel_frames),
            ZELCOR_OK);
  const ReferenceEncoding e = reference_encode(spec, features, mel_frames);
  const std::vector<float> logits(e.logits.begin(), e.logits.end());
  medasr_ctc_greedy(logits.data(), static_cast<int32_t>(spec.vocab_size), static_cast<int32_t>(e.frames),
                    static_cast<int32_t>(spec.blank_id), ids, frames);
}

TEST(MedAsrRun, TokensFollowTheReferenceOnThe40MsGridWhateverTheHop) {
  MedAsrFixtureSpec spec;
  spec.hop_length = 320;  // 80 ms encoder frames
  spec.scale = 0.6f;      // livelier logits, so that tokens are emitted
  LoadedMedAsr m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const std::vector<float> audio = noise(samples_for_frames(spec, 100), 5);
  std::vector<int32_t> ids, frames;
  reference_emissions(spec, m, audio, ids, frames);
  ASSERT_FALSE(ids.empty());

  ASSERT_EQ(zelcor_run(m.loaded->session, audio.data(), static_cast<int>(audio.size()), nullptr), ZELCOR_OK);
  const MedAsrSession& s = m.session();
  ASSERT_EQ(s.tokens.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(s.tokens[i].id, ids[i]) << i;
    EXPECT_EQ(s.tokens[i].t0_ms, 40 * frames[i]) << i;
    EXPECT_EQ(s.tokens[i].t1_ms, 40 * frames[i] + 40) << i;
  }
  const std::string raw = m.model().vocab.decode(ids.data(), static_cast<int64_t>(ids.size()));
  EXPECT_EQ(s.raw_text, raw);
  EXPECT_STREQ(zelcor_full_text(m.loaded->session), s.full_text.c_str());
  EXPECT_TRUE(s.has_result);
  EXPECT_EQ(s.logits_tensor, nullptr);  // forgotten once the run's buffers are released
}

TEST(MedAsrRun, AudioBeyondTheRotaryRangeIsWarnedAboutAndStillRecognised) {
  MedAsrFixtureSpec spec;
  spec.max_pos_emb = 16;
  LoadedMedAsr m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const std::vector<float> audio = noise(samples_for_frames(spec, 100), 5);
  LogCapture log;
  EXPECT_EQ(zelcor_run(m.loaded->session, audio.data(), static_cast<int>(audio.size()), nullptr), ZELCOR_OK);
  EXPECT_TRUE(log.contains(
      "medasr run: audio is 1.0 s (24 encoder frames), beyond the 16-frame RoPE range this model "
      "was trained on; transcription may be degraded past this point. See "
      "zelcor_capabilities.max_audio_ms."));
  EXPECT_TRUE(m.session().has_result);

  const std::vector<float> inside = noise(samples_for_frames(spec, 60), 5);  // 14 encoder frames
  LogCapture quiet;
  EXPECT_EQ(zelcor_run(m.loaded->session, inside.data(), static_cast<int>(inside.size()), nullptr),
            ZELCOR_OK);
  EXPECT_FALSE(quiet.contains("RoPE range"));
}

TEST(MedAsrRun, AClipWithoutAnEncoderFrameIsRefusedBeforeAnyGraph) {
  const MedAsrFixtureSpec spec;
  LoadedMedAsr m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const std::vector<float> audio = noise(samples_for_frames(spec, 6), 5);
  LogCapture log;
  EXPECT_EQ(medasr_ops().run(m.loaded->session, audio.data(), static_cast<int>(audio.size()), nullptr),
            ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(
      log.contains("medasr run: audio too short — 6 mel frames give no encoder frame (at least 7 needed)"));
  EXPECT_EQ(m.session().scratch_ctx, nullptr);
  EXPECT_EQ(m.session().scratch_sched, nullptr);

  const std::vector<float> seven = noise(samples_for_frames(spec, 7), 5);
  EXPECT_EQ(zelcor_run(m.loaded->session, seven.data(), static_cast<int>(seven.size()), nullptr), ZELCOR_OK);
}

TEST(MedAsrRun, BadArgumentsAndAnAbortAreRefused) {
  LoadedMedAsr m;
  ASSERT_EQ(m.status(), ZELCOR_OK);
  zelcor_session* s = m.loaded->session;
  const std::vector<float> audio = noise(2000, 5);
  EXPECT_EQ(medasr_ops().run(s, nullptr, 2000, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(medasr_ops().run(s, audio.data(), 0, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(medasr_ops().run(nullptr, audio.data(), 2000, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(medasr_ops().run(s, audio.data(), 100, nullptr),
            ZELCOR_ERR_INVALID_ARGUMENT);  // under one window

  s->abort_callback = [](void*) { return 1; };
  EXPECT_EQ(medasr_ops().run(s, audio.data(), 2000, nullptr), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(s->aborted);
  EXPECT_EQ(s->scratch_ctx, nullptr);
}

}  // namespace
}  // namespace zelcor::medasr::test
