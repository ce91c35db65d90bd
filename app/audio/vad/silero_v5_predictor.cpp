#include "audio/vad/silero_v5_predictor.h"

#include <algorithm>

#include <fmt/format.h>

#include "audio/vad/onnx_session.h"

namespace quorvel::audio {

namespace {

constexpr std::array<const char*, 3> kV5InputNames{"input", "state", "sr"};
constexpr std::array<const char*, 2> kV5OutputNames{"output", "stateN"};
constexpr std::array<std::int64_t, 2> kV5InputShape{1, SileroV5Predictor::kInputSamples};
constexpr std::array<std::int64_t, 3> kV5StateShape{2, 1, 128};

}  // namespace

VadResult<std::unique_ptr<SileroV5Predictor>> SileroV5Predictor::create(const std::filesystem::path& model) {
  auto session = open_vad_session(model);
  if (!session) return VadError{fmt::format("Failed to create VAD: {}", session.error().message)};
  return std::unique_ptr<SileroV5Predictor>(new SileroV5Predictor(std::move(session).value()));
}

VadResult<float> SileroV5Predictor::predict(std::span<const float> frame) {
  if (frame.size() != kFrameSamples) {
    return VadError{fmt::format("expected {} samples, got {}", kFrameSamples, frame.size())};
  }
  std::copy(input_.begin() + kFrameSamples, input_.end(), input_.begin());
  std::copy(frame.begin(), frame.end(), input_.end() - kFrameSamples);
  auto& state = states_[turn_];
  try {
    const auto& memory = vad_cpu_memory();
    std::array<Ort::Value, 3> inputs{
        Ort::Value::CreateTensor<float>(memory, input_.data(), input_.size(), kV5InputShape.data(),
                                        kV5InputShape.size()),
        Ort::Value::CreateTensor<float>(memory, state.data(), state.size(), kV5StateShape.data(),
                                        kV5StateShape.size()),
        Ort::Value::CreateTensor<std::int64_t>(memory, &sample_rate_, 1, nullptr, 0)};
    auto outputs = session_->Run(Ort::RunOptions{nullptr}, kV5InputNames.data(), inputs.data(), inputs.size(),
                                 kV5OutputNames.data(), kV5OutputNames.size());
    if (outputs[0].GetTensorTypeAndShapeInfo().GetElementCount() != 1 ||
        outputs[1].GetTensorTypeAndShapeInfo().GetElementCount() != kStateSize) {
      return VadError{"Earshot VAD error: unexpected output shape"};
    }
    std::copy_n(outputs[1].GetTensorData<float>(), kStateSize, state.begin());
    turn_ = 1 - turn_;
    return outputs[0].GetTensorData<float>()[0];
  } catch (const Ort::Exception& e) {
    return VadError{fmt::format("Earshot VAD error: {}", e.what())};
  }
}

void SileroV5Predictor::clear() {
  for (auto& state : states_) state.fill(0.0f);
  turn_ = 0;
  input_.fill(0.0f);
}

}  // namespace quorvel::audio
