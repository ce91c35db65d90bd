#include "run/tensor_data.h"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::onnx {
namespace {

TEST(TensorData, CopiesAndZerosHoldTheirValues) {
  const std::vector<float> values = {1.5f, -2.0f, 3.25f, 0.5f, 7.0f, -1.0f};
  const std::array<std::int64_t, 2> shape{2, 3};
  auto copy = float_tensor(values, shape);
  ASSERT_TRUE(copy.ok()) << copy.error().display();
  auto view = float_view(copy.value());
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view.value().shape, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(std::vector<float>(view.value().values.begin(), view.value().values.end()), values);

  auto zeros = zero_float_tensor(shape);
  ASSERT_TRUE(zeros.ok());
  auto zero_view = float_view(zeros.value());
  ASSERT_TRUE(zero_view.ok());
  EXPECT_EQ(std::vector<float>(zero_view.value().values.begin(), zero_view.value().values.end()),
            std::vector<float>(6, 0.0f));
}

// Shapes onnxruntime refuses (a negative dimension, an element count that overflows) are
// `Inference` errors, not exceptions.
TEST(TensorData, AShapeOnnxruntimeRefusesIsAnInferenceError) {
  const std::array<std::int64_t, 2> negative{2, -3};
  const std::array<std::int64_t, 3> overflowing{std::int64_t{1} << 40, std::int64_t{1} << 40, 4};
  for (const auto shape : {std::span<const std::int64_t>(negative), std::span<const std::int64_t>(overflowing)}) {
    const std::vector<WrapResult<Ort::Value>> made = [&] {
      std::vector<WrapResult<Ort::Value>> out;
      out.push_back(float_tensor({}, shape));
      out.push_back(int64_tensor({}, shape));
      out.push_back(int32_tensor({}, shape));
      out.push_back(bool_tensor({}, shape));
      out.push_back(zero_float_tensor(shape));
      return out;
    }();
    for (const auto& tensor : made) {
      ASSERT_FALSE(tensor.ok());
      EXPECT_EQ(tensor.error().kind, WrapError::Kind::Inference);
      EXPECT_FALSE(tensor.error().detail.empty());
    }
  }
}

}  // namespace
}  // namespace quorvel::onnx
