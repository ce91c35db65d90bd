#pragma once

#include <filesystem>
#include <string_view>

namespace quorvel::onnx {

enum class Quantization { Full, Fp16, Int8, Int4 };

// The file to load for `name` in `folder`: "<name>.<suffix>.onnx" when it exists, else
// "<name>.onnx" (with a warning). Full precision gives "<name>.onnx" without any test.
std::filesystem::path resolve_model_variant(const std::filesystem::path& folder, std::string_view name,
                                            Quantization quantization);

}  // namespace quorvel::onnx
