#include "audio/vad/silero_vad.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "audio/vad/onnx_session.h"

namespace quorvel::audio {

namespace {

constexpr std::array<const char*, 4> kV4InputNames{"input", "sr", "h", "c"};
constexpr std::array<const char*, 3> kV4OutputNames{"output", "hn", "cn"};
constexpr std::array<std::int64_t, 2> kV4InputShape{1, SileroVad::kFrameSamples};
constexpr std::array<std::int64_t, 1> kV4RateShape{1};
constexpr std::array<std::int64_t, 3> kV4StateShape{2, 1, 64};

}  // namespace

VadResult<std::unique_ptr<SileroVad>> SileroVad::create(const std::filesystem::path& model) {
  auto session = open_vad_session(model);
  if (!session) return VadError{fmt::format("Failed to create VAD: {}", session.error().message)};
  return std::unique_ptr<SileroVad>(new SileroVad(std::move(session).value()));
}

VadResult<bool> SileroVad::is_voice(std::span<const float> frame) {
  auto p = probability(frame);
  if (!p) return p.error();
  return p.value() > kThreshold;
}

VadResult<float> SileroVad::probability(std::span<const float> frame) {
  if (frame.size() != kFrameSamples) {
    return VadError{fmt::format("expected {} samples, got {}", kFrameSamples, frame.size())};
  }
  std::copy(frame.begin(), frame.end(), input_.begin());
  try {
    const auto& memory = vad_cpu_memory();
    std::array<Ort::Value, 4> inputs{
        Ort::Value::CreateTensor<float>(memory, input_.data(), input_.size(), kV4InputShape.data(),
                                        kV4InputShape.size()),
        Ort::Value::CreateTensor<std::int64_t>(memory, &sample_rate_, 1, kV4RateShape.data(),
                                               kV4RateShape.size()),
        Ort::Value::CreateTensor<float>(memory, h_.data(), h_.size(), kV4StateShape.data(),
                                        kV4StateShape.size()),
        Ort::Value::CreateTensor<float>(memory, c_.data(), c_.size(), kV4StateShape.data(),
                                        kV4StateShape.size())};
    auto outputs = session_->Run(Ort::RunOptions{nullptr}, kV4InputNames.data(), inputs.data(), inputs.size(),
                                 kV4OutputNames.data(), kV4OutputNames.size());
    if (outputs[0].GetTensorTypeAndShapeInfo().GetElementCount() != 1 ||
        outputs[1].GetTensorTypeAndShapeInfo().GetElementCount() != kStateSize ||
        outputs[2].GetTensorTypeAndShapeInfo().GetElementCount() != kStateSize) {
      return VadError{"Silero VAD error: unexpected output shape"};
    }
    const float p = outputs[0].GetTensorData<float>()[0];
    std::copy_n(outputs[1].GetTensorData<float>(), kStateSize, h_.begin());
    std::copy_n(outputs[2].GetTensorData<float>(), kStateSize, c_.begin());
    return p;
  } catch (const Ort::Exception& e) {
    return VadError{fmt::format("Silero VAD error: {}", e.what())};
  }
}

void SileroVad::reset() {
  h_.fill(0.0f);
  c_.fill(0.0f);
}

}  // namespace quorvel::audio
