#include "run/tensor_data.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace quorvel::onnx {

namespace {

// A new tensor of `shape`; onnxruntime's refusal (a shape too large to allocate) is `Inference`.
template <typename T>
WrapResult<Ort::Value> new_tensor(std::span<const std::int64_t> shape) {
  try {
    Ort::AllocatorWithDefaultOptions allocator;
    return Ort::Value::CreateTensor<T>(allocator, shape.data(), shape.size());
  } catch (const Ort::Exception& e) {
    return WrapError::inference(e.what());
  }
}

template <typename T>
WrapResult<Ort::Value> owned_tensor(std::span<const T> values, std::span<const std::int64_t> shape) {
  auto tensor = new_tensor<T>(shape);
  if (tensor && !values.empty()) {
    std::memcpy(tensor.value().template GetTensorMutableData<T>(), values.data(), values.size_bytes());
  }
  return tensor;
}

template <typename T>
WrapResult<TensorView<T>> typed_view(const Ort::Value& value, ONNXTensorElementDataType wanted, const char* name) {
  try {
    if (!value.IsTensor()) return WrapError::inference(fmt::format("expected a {} tensor, got a non-tensor value", name));
    const auto info = value.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != wanted) {
      return WrapError::inference(
          fmt::format("expected a {} tensor, got element type {}", name, static_cast<int>(info.GetElementType())));
    }
    TensorView<T> view{info.GetShape(), {}};
    view.values = std::span<const T>(value.GetTensorData<T>(), info.GetElementCount());
    return view;
  } catch (const Ort::Exception& e) {
    return WrapError::inference(e.what());
  }
}

}  // namespace

WrapResult<Ort::Value> float_tensor(std::span<const float> values, std::span<const std::int64_t> shape) {
  return owned_tensor(values, shape);
}
WrapResult<Ort::Value> int64_tensor(std::span<const std::int64_t> values, std::span<const std::int64_t> shape) {
  return owned_tensor(values, shape);
}
WrapResult<Ort::Value> int32_tensor(std::span<const std::int32_t> values, std::span<const std::int64_t> shape) {
  return owned_tensor(values, shape);
}

WrapResult<Ort::Value> zero_float_tensor(std::span<const std::int64_t> shape) {
  auto tensor = new_tensor<float>(shape);
  if (!tensor) return tensor;
  const std::size_t count = tensor.value().GetTensorTypeAndShapeInfo().GetElementCount();
  if (count != 0) std::memset(tensor.value().GetTensorMutableData<float>(), 0, count * sizeof(float));
  return tensor;
}

WrapResult<Ort::Value> bool_tensor(std::span<const bool> values, std::span<const std::int64_t> shape) {
  return owned_tensor(values, shape);
}

WrapResult<TensorView<float>> float_view(const Ort::Value& value) {
  return typed_view<float>(value, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, "float32");
}

WrapResult<TensorView<std::int64_t>> int64_view(const Ort::Value& value) {
  return typed_view<std::int64_t>(value, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, "int64");
}

WrapResult<std::optional<std::vector<std::int64_t>>> declared_input_shape(const OnnxSession& session,
                                                                           std::string_view name) {
  const auto found = std::find_if(session.inputs.begin(), session.inputs.end(),
                                  [&](const ValueDescription& input) { return input.name == name; });
  if (found == session.inputs.end()) return std::optional<std::vector<std::int64_t>>{};
  try {
    const Ort::TypeInfo info =
        session.session.GetInputTypeInfo(static_cast<std::size_t>(found - session.inputs.begin()));
    if (info.GetONNXType() != ONNX_TYPE_TENSOR) {
      return WrapError::inference(found->type);
    }
    return std::optional<std::vector<std::int64_t>>{info.GetTensorTypeAndShapeInfo().GetShape()};
  } catch (const Ort::Exception& e) {
    return WrapError::inference(e.what());
  }
}

}  // namespace quorvel::onnx
