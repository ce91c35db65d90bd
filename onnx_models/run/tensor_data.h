#pragma once

// Tensors into and out of onnxruntime: owned copies in, typed read-only views out.

#include <cstdint>
#include <optional>
#include <string_view>
#include <span>
#include <vector>

#include "frame/session.h"

namespace quorvel::onnx {

// A new tensor owning a copy of `values` (which may be empty when the shape holds a 0); a shape
// onnxruntime cannot allocate is `Inference` with its text.
WrapResult<Ort::Value> float_tensor(std::span<const float> values, std::span<const std::int64_t> shape);
WrapResult<Ort::Value> int64_tensor(std::span<const std::int64_t> values, std::span<const std::int64_t> shape);
WrapResult<Ort::Value> int32_tensor(std::span<const std::int32_t> values, std::span<const std::int64_t> shape);
// A new float tensor of zeros.
WrapResult<Ort::Value> zero_float_tensor(std::span<const std::int64_t> shape);
WrapResult<Ort::Value> bool_tensor(std::span<const bool> values, std::span<const std::int64_t> shape);

template <typename T>
struct TensorView {
  std::vector<std::int64_t> shape;
  std::span<const T> values;
};

// The data of a dense tensor of that element type; anything else is `Inference`.
WrapResult<TensorView<float>> float_view(const Ort::Value& value);
WrapResult<TensorView<std::int64_t>> int64_view(const Ort::Value& value);

// The declared shape of input `name` (-1 for a dynamic dimension); none when the session does
// not declare it. When it is not a tensor the `Inference` error holds its type description.
WrapResult<std::optional<std::vector<std::int64_t>>> declared_input_shape(const OnnxSession& session,
                                                                           std::string_view name);

}  // namespace quorvel::onnx
