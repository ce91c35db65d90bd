#pragma once

// The prediction-and-joint graph as the transducer loop drives it: one run per step, with the
// decoder states "input_states_1" and "input_states_2" starting from zeros.

#include <array>
#include <cstddef>
#include <span>

#include "frame/session.h"
#include "parakeet/transducer_decode.h"

namespace quorvel::onnx {

class OnnxJoint final : public JointNetwork {
 public:
  // `encoded` is one utterance's encoder output, row-major [dim, time].
  static WrapResult<OnnxJoint> create(OnnxSession& session, std::span<const float> encoded, std::size_t dim,
                                      std::size_t time);

  WrapResult<std::vector<float>> score(std::size_t frame, std::int32_t target) override;
  void accept_states() override;

 private:
  OnnxJoint(OnnxSession& session, std::span<const float> encoded, std::size_t dim, std::size_t time,
            std::array<Ort::Value, 2> states)
      : session_(&session), encoded_(encoded), dim_(dim), time_(time), states_(std::move(states)) {}

  OnnxSession* session_;
  std::span<const float> encoded_;
  std::size_t dim_;
  std::size_t time_;
  std::array<Ort::Value, 2> states_;
  std::array<Ort::Value, 2> pending_{Ort::Value(nullptr), Ort::Value(nullptr)};
};

}  // namespace quorvel::onnx
