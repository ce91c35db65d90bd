#include "cohere/cohere_files.h"

#include <system_error>

namespace quorvel::onnx {

WrapResult<std::filesystem::path> find_model_file(const std::filesystem::path& folder, std::string_view first,
                                                  std::string_view second, std::string_view fallback) {
  for (const auto& place : {folder, folder / "onnx"}) {
    for (const std::string_view name : {first, second}) {
      const auto candidate = place / name;
      std::error_code error;
      if (std::filesystem::exists(std::filesystem::status(candidate, error))) return candidate;
    }
  }
  return WrapError::model_not_found((folder / fallback).string());
}

}  // namespace quorvel::onnx
