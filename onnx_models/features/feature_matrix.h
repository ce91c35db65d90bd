#pragma once

#include <cstddef>
#include <vector>

namespace quorvel::onnx {

// Features of a recording: one row per frame in time order, row-major.
struct FeatureMatrix {
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::vector<float> values;

  float at(std::size_t row, std::size_t column) const { return values[row * columns + column]; }
};

}  // namespace quorvel::onnx
