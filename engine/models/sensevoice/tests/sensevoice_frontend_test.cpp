// The run's features: the shortest inputs, and audio longer than the trained window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/sensevoice/sensevoice_model.h"
#include "sensevoice_fixture.h"
#include "sensevoice_test_support.h"

namespace zelcor::sensevoice::test {
namespace {

const SenseVoiceSession& session_of(const LoadedModel& m) {
  return *static_cast<SenseVoiceSession*>(m.session);
}

TEST(SenseVoiceFrontend, InputShorterThanOneWindowIsRefused) {
  LoadedModel m(fixture::make_sensevoice_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = noise_audio(399, 3);
  LogCapture log;
  EXPECT_EQ(zelcor_run(m.session, audio.data(), 399, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("sensevoice run: input too short for kaldi fbank (n_samples=399 → T_lfr=0)"));
  EXPECT_EQ(zelcor_n_segments(m.session), 0);
}

TEST(SenseVoiceFrontend, OneWindowGivesOneRowAfterTheQueryRows) {
  LoadedModel m(fixture::make_sensevoice_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = noise_audio(400, 3);
  ASSERT_EQ(zelcor_run(m.session, audio.data(), 400, nullptr), ZELCOR_OK);
  const size_t vocab = fixture::fixture_pieces().size();
  EXPECT_EQ(session_of(m).features.size(), 24u);
  EXPECT_EQ(session_of(m).log_probs.size(), 5 * vocab);
}

TEST(SenseVoiceFrontend, AudioBeyondTheTrainedWindowIsWarnedAboutAndStillRecognised) {
  fixture::SenseVoiceFixtureSpec spec;
  spec.lfr_n = 6;  // fewer rows keep the full attention over 31 s small
  spec.lfr_m = 3;
  LoadedModel m(fixture::make_sensevoice_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = noise_audio(31 * 16000, 5);
  LogCapture log;
  ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), nullptr), ZELCOR_OK);
  EXPECT_TRUE(
      log.contains("sensevoice run: audio is 31.0 s, beyond the ~30 s window this model was trained on"));
  EXPECT_EQ(zelcor_n_segments(m.session), 1);

  LogCapture quiet;
  const std::vector<float> thirty = noise_audio(30 * 16000, 5);
  ASSERT_EQ(zelcor_run(m.session, thirty.data(), static_cast<int>(thirty.size()), nullptr), ZELCOR_OK);
  EXPECT_FALSE(quiet.contains("beyond the ~30 s window"));
}

}  // namespace
}  // namespace zelcor::sensevoice::test
