// The real models on synthetic speech: the raw back ends must find the speech span and
// leave the silence around it, and the smoothed detector must keep the speech whole.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/vad/create_vad.h"
#include "audio/vad/earshot_vad.h"
#include "audio/vad/frame_verdicts.h"
#include "audio/vad/silero_v5_predictor.h"
#include "audio/vad/silero_vad.h"
#include "vad_test_support.h"

namespace quorvel::audio {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<VoiceActivityDetector> open_back_end(VadBackend backend) {
  const fs::path models = testing::resource_dir() / "models";
  if (backend == VadBackend::Silero) {
    auto vad = SileroVad::create(models / "silero_vad_v4.onnx");
    EXPECT_TRUE(vad.ok()) << vad.error().message;
    return vad.ok() ? std::move(vad).value() : nullptr;
  }
  auto predictor = SileroV5Predictor::create(models / "silero_vad_v5.onnx");
  EXPECT_TRUE(predictor.ok()) << predictor.error().message;
  return predictor.ok() ? std::make_unique<EarshotVad>(std::move(predictor).value()) : nullptr;
}

// Share of frames classified as speech, among frames wholly inside or wholly outside a span.
struct Agreement {
  std::size_t span_frames = 0, span_speech = 0, silent_frames = 0, silent_speech = 0;
  double speech_share() const { return static_cast<double>(span_speech) / static_cast<double>(span_frames); }
  double silence_share() const {
    return 1.0 - static_cast<double>(silent_speech) / static_cast<double>(silent_frames);
  }
};

Agreement classify(VoiceActivityDetector& vad, std::span<const float> audio, std::size_t begin,
                   std::size_t end) {
  Agreement a;
  const std::size_t f = vad.frame_samples();
  for (std::size_t start = 0; start + f <= audio.size(); start += f) {
    auto voice = vad.is_voice(audio.subspan(start, f));
    EXPECT_TRUE(voice.ok()) << voice.error().message;
    const bool speech = voice.ok() && voice.value();
    if (start >= begin && start + f <= end) {
      ++a.span_frames;
      a.span_speech += speech;
    } else if (start + f <= begin || start >= end) {
      ++a.silent_frames;
      a.silent_speech += speech;
    }
  }
  return a;
}

class VadSpeechTest : public ::testing::TestWithParam<VadBackend> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testing::TempDir>();
    speech_ = testing::spoken_sentence_between_silences(dir_->path());
    noise_ = testing::quiet_noise(dir_->path());
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static inline std::unique_ptr<testing::TempDir> dir_;
  static inline std::optional<testing::SpeechFixture> speech_;
  static inline std::vector<float> noise_;
};

TEST_P(VadSpeechTest, BackEndMarksTheSpeechSpanAndNotTheSilence) {
  ASSERT_TRUE(speech_) << "espeak-ng or sox failed";
  auto vad = open_back_end(GetParam());
  ASSERT_TRUE(vad);
  const auto a = classify(*vad, speech_->samples, speech_->speech_begin, speech_->speech_end);
  EXPECT_GE(a.speech_share(), 0.90) << a.span_speech << " of " << a.span_frames << " speech frames";
  EXPECT_GE(a.silence_share(), 0.95) << a.silent_speech << " of " << a.silent_frames << " silent frames";

  // After a reset the detector judges the same audio the same way.
  vad->reset();
  const auto again = classify(*vad, speech_->samples, speech_->speech_begin, speech_->speech_end);
  EXPECT_EQ(again.span_speech, a.span_speech);
  EXPECT_EQ(again.silent_speech, a.silent_speech);
}

TEST_P(VadSpeechTest, BackEndCallsQuietNoiseNoSpeech) {
  ASSERT_GE(noise_.size(), 48'000u) << "sox failed";
  auto vad = open_back_end(GetParam());
  ASSERT_TRUE(vad);
  const auto a = classify(*vad, noise_, 0, 0);
  EXPECT_GE(a.silence_share(), 0.90) << a.silent_speech << " of " << a.silent_frames << " noise frames";
}

TEST_P(VadSpeechTest, SmoothedDetectorKeepsTheSpeechWithContextAndDropsTheSilence) {
  ASSERT_TRUE(speech_) << "espeak-ng or sox failed";
  auto created = create_vad(GetParam(), testing::app_with_resources(testing::resource_dir()));
  ASSERT_TRUE(created.ok()) << created.error().message;
  auto& vad = *created.value().detector;
  const std::size_t f = created.value().frame_samples;
  const auto& audio = speech_->samples;

  // Every sample the detector keeps is found back by value, so mark them in the recording.
  std::vector<bool> kept(audio.size(), false);
  for (std::size_t start = 0; start + f <= audio.size(); start += f) {
    auto samples = vad.push_frame(std::span(audio).subspan(start, f));
    ASSERT_TRUE(samples.ok()) << samples.error().message;
    if (!samples.value()) continue;
    const std::size_t length = samples.value()->size();
    ASSERT_LE(length, start + f);
    const std::size_t first = start + f - length;
    ASSERT_TRUE(std::equal(samples.value()->begin(), samples.value()->end(), audio.begin() + first));
    std::fill(kept.begin() + first, kept.begin() + start + f, true);
  }
  const std::size_t begin = speech_->speech_begin, end = speech_->speech_end;
  std::size_t speech_kept = 0;
  for (std::size_t i = begin; i < end; ++i) speech_kept += kept[i];
  EXPECT_GE(static_cast<double>(speech_kept) / static_cast<double>(end - begin), 0.98);
  // Context reaches 450 ms around the speech, plus a frame of detection delay each side.
  const std::size_t margin = 7'200 + 4 * f;
  for (std::size_t i = 0; i + margin < begin; ++i)
    ASSERT_FALSE(kept[i]) << "sample " << i << " before the speech";
  for (std::size_t i = end + margin; i < audio.size(); ++i)
    ASSERT_FALSE(kept[i]) << "sample " << i << " after";
}

TEST_P(VadSpeechTest, JudgedFramesOfTheBackEndFromTheResourcesMarkTheSpeechSpan) {
  ASSERT_TRUE(speech_) << "espeak-ng or sox failed";
  auto vad = create_vad_backend(GetParam(), testing::app_with_resources(testing::resource_dir()));
  ASSERT_TRUE(vad.ok()) << vad.error().message;
  const auto& audio = speech_->samples;
  // A tail shorter than a frame is not judged.
  const std::span<const float> judged(audio.data(), audio.size() - 100);
  auto verdicts = judge_frames(*vad.value(), judged);
  ASSERT_TRUE(verdicts.ok()) << verdicts.error().message;
  const std::size_t f = vad.value()->frame_samples();
  ASSERT_EQ(verdicts.value().size(), judged.size() / f);
  std::size_t span_frames = 0, span_speech = 0, silent_frames = 0, silent_speech = 0;
  for (std::size_t k = 0; k < verdicts.value().size(); ++k) {
    const std::size_t start = k * f;
    if (start >= speech_->speech_begin && start + f <= speech_->speech_end) {
      ++span_frames;
      span_speech += verdicts.value()[k];
    } else if (start + f <= speech_->speech_begin || start >= speech_->speech_end) {
      ++silent_frames;
      silent_speech += verdicts.value()[k];
    }
  }
  EXPECT_GE(span_speech * 10, span_frames * 9) << span_speech << " of " << span_frames << " speech frames";
  EXPECT_LE(silent_speech * 20, silent_frames) << silent_speech << " of " << silent_frames << " silent frames";
  // Each judgement starts afresh, whatever the detector heard before.
  auto again = judge_frames(*vad.value(), judged);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), verdicts.value());
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, VadSpeechTest,
                         ::testing::Values(VadBackend::Silero, VadBackend::Earshot),
                         [](const auto& info) { return std::string(display_name(info.param)); });

}  // namespace
}  // namespace quorvel::audio
