#pragma once

#include <filesystem>
#include <string>

#include "frame/wrap_error.h"

namespace quorvel::onnx {

// The whole file; a failure is `Io` with the system's text, a file that is not UTF-8 `Io` too.
WrapResult<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace quorvel::onnx
