#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/prerequisites.h"

namespace {

namespace fs = std::filesystem;

const fs::path kModel = fs::path(QUORVEL_TEST_RESOURCE_DIR) / "models" / "silero_vad_v4.onnx";

std::vector<float> read_wav(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<float> samples(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

// One second of spoken English at 16 kHz mono, from espeak-ng and sox.
std::vector<float> spoken_second(const fs::path& dir) {
  const auto raw = dir / "speech_raw.wav", out = dir / "speech.wav";
  const std::string cmd = "espeak-ng -w '" + raw.string() + "' 'hello there, this is a test of the voice detector' && sox '" +
                          raw.string() + "' -r 16000 -c 1 -b 16 '" + out.string() + "' trim 0 1";
  if (std::system(cmd.c_str()) != 0) return {};
  return read_wav(out);
}

float max_speech_probability(Ort::Session& session, const std::vector<float>& audio) {
  constexpr int64_t kFrame = 480;
  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::vector<float> h(2 * 64, 0.0f), c(2 * 64, 0.0f);
  int64_t sr = 16000;
  float best = 0.0f;
  const std::array<const char*, 4> inputs{"input", "sr", "h", "c"};
  const std::array<const char*, 3> outputs{"output", "hn", "cn"};
  for (size_t off = 0; off + kFrame <= audio.size(); off += kFrame) {
    std::vector<float> frame(audio.begin() + off, audio.begin() + off + kFrame);
    const std::array<int64_t, 2> frame_shape{1, kFrame};
    const std::array<int64_t, 3> state_shape{2, 1, 64};
    std::array<Ort::Value, 4> values{
        Ort::Value::CreateTensor<float>(memory, frame.data(), frame.size(), frame_shape.data(), 2),
        Ort::Value::CreateTensor<int64_t>(memory, &sr, 1, nullptr, 0),
        Ort::Value::CreateTensor<float>(memory, h.data(), h.size(), state_shape.data(), 3),
        Ort::Value::CreateTensor<float>(memory, c.data(), c.size(), state_shape.data(), 3)};
    auto result = session.Run(Ort::RunOptions{nullptr}, inputs.data(), values.data(), 4, outputs.data(), 3);
    best = std::max(best, result[0].GetTensorData<float>()[0]);
    std::copy_n(result[1].GetTensorData<float>(), h.size(), h.begin());
    std::copy_n(result[2].GetTensorData<float>(), c.size(), c.begin());
  }
  return best;
}

class SileroSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("silero_smoke_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SileroSmoke, SpeechScoresHighAndSilenceLow) {
  QUORVEL_REQUIRE(quorvel::platform::testing::missing_tools({"espeak-ng", "sox"}));
  ASSERT_TRUE(fs::exists(kModel)) << kModel;
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "smoke");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  Ort::Session session(env, kModel.c_str(), options);

  const auto speech = spoken_second(dir_);
  ASSERT_GE(speech.size(), 15000u) << "espeak-ng or sox failed";
  EXPECT_GT(max_speech_probability(session, speech), 0.5f);

  const std::vector<float> silence(16000, 0.0f);
  EXPECT_LT(max_speech_probability(session, silence), 0.1f);
}

}  // namespace
