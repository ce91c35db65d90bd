#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "audio/vad/vad_result.h"

namespace quorvel::audio {

// Resolves a path such as "resources/models/silero_vad_v4.onnx" in the application's
// resource folder; the error text is embedded in the caller's own message.
using ResourcePathResolver = std::function<VadResult<std::filesystem::path>(std::string_view relative)>;

}  // namespace quorvel::audio
