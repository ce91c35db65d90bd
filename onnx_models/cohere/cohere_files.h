#pragma once

#include <filesystem>
#include <string_view>

#include "frame/wrap_error.h"

namespace quorvel::onnx {

// The first of `first` and `second` that exists in `folder`, then in its subfolder "onnx";
// `ModelNotFound` naming `folder` / `fallback` when none does.
WrapResult<std::filesystem::path> find_model_file(const std::filesystem::path& folder, std::string_view first,
                                                  std::string_view second, std::string_view fallback);

}  // namespace quorvel::onnx
