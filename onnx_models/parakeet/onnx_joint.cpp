#include "parakeet/onnx_joint.h"

#include <string_view>

#include <fmt/format.h>

#include "run/session_run.h"
#include "run/tensor_data.h"

namespace quorvel::onnx {

namespace {

constexpr std::array<const char*, 2> kStateInputs = {"input_states_1", "input_states_2"};
constexpr std::array<std::string_view, 2> kStateOutputs = {"output_states_1", "output_states_2"};

// A zero state [d0, 1, d2] from the declared shape of `name`.
WrapResult<Ort::Value> zero_state(const OnnxSession& session, std::string_view name) {
  auto declared = declared_input_shape(session, name);
  if (!declared) return WrapError::inference(fmt::format("Failed to get tensor shape for {}", name));
  if (!declared.value()) return WrapError::inference(fmt::format("Missing input: {}", name));
  const auto& dims = *declared.value();
  if (dims.size() < 3) {
    return WrapError::inference(fmt::format("{} has {} dimensions, expected at least 3", name, dims.size()));
  }
  if (dims[0] < 0 || dims[2] < 0) {
    return WrapError::inference(
        fmt::format("{} has dynamic dimensions ({}, {}); expected fixed", name, dims[0], dims[2]));
  }
  const std::array<std::int64_t, 3> shape{dims[0], 1, dims[2]};
  const std::vector<float> zeros(static_cast<std::size_t>(dims[0] * dims[2]), 0.0f);
  return float_tensor(zeros, shape);
}

}  // namespace

WrapResult<OnnxJoint> OnnxJoint::create(OnnxSession& session, std::span<const float> encoded, std::size_t dim,
                                        std::size_t time) {
  auto first = zero_state(session, kStateInputs[0]);
  if (!first) return first.error();
  auto second = zero_state(session, kStateInputs[1]);
  if (!second) return second.error();
  return OnnxJoint(session, encoded, dim, time, {std::move(first).value(), std::move(second).value()});
}

WrapResult<std::vector<float>> OnnxJoint::score(std::size_t frame, std::int32_t target) {
  std::vector<float> column(dim_);
  for (std::size_t d = 0; d < dim_; ++d) column[d] = encoded_[d * time_ + frame];
  const std::array<std::int64_t, 3> frame_shape{1, static_cast<std::int64_t>(dim_), 1};
  const std::array<std::int64_t, 2> target_shape{1, 1};
  const std::array<std::int64_t, 1> length_shape{1};
  const std::array<std::int32_t, 1> targets{target};
  const std::array<std::int32_t, 1> target_length{1};
  auto frame_value = float_tensor(column, frame_shape);
  if (!frame_value) return frame_value.error();
  auto target_value = int32_tensor(targets, target_shape);
  if (!target_value) return target_value.error();
  auto length_value = int32_tensor(target_length, length_shape);
  if (!length_value) return length_value.error();
  const std::array<RunInput, 5> inputs{
      RunInput{"encoder_outputs", frame_value.value()}, RunInput{"targets", target_value.value()},
      RunInput{"target_length", length_value.value()},  RunInput{kStateInputs[0], states_[0]},
      RunInput{kStateInputs[1], states_[1]},
  };
  auto outputs = run_session(*session_, inputs);
  if (!outputs) return outputs.error();
  auto scores_value = outputs.value().take("outputs", "Missing output: outputs");
  if (!scores_value) return scores_value.error();
  for (std::size_t i = 0; i < 2; ++i) {
    auto state = outputs.value().take(kStateOutputs[i], fmt::format("Missing output: {}", kStateOutputs[i]));
    if (!state) return state.error();
    pending_[i] = std::move(state).value();
  }
  auto scores = float_view(scores_value.value());
  if (!scores) return scores.error();
  const auto& shape = scores.value().shape;
  if (shape.empty() || shape[0] == 0) {
    return WrapError::inference("joint scores have no first axis to take index 0 of");
  }
  const std::size_t row = scores.value().values.size() / static_cast<std::size_t>(shape[0]);
  const auto first_row = scores.value().values.first(row);
  return std::vector<float>(first_row.begin(), first_row.end());
}

void OnnxJoint::accept_states() {
  states_[0] = std::move(pending_[0]);
  states_[1] = std::move(pending_[1]);
}

}  // namespace quorvel::onnx
