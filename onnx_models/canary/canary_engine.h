#pragma once

#include <filesystem>
#include <memory>

#include "managers/transcription/engine/in_process_engine.h"

namespace quorvel::onnx {

// The Canary model of a folder as the transcription manager's engine.
managers::transcription::EngineResult<std::unique_ptr<managers::transcription::CanaryEngine>>
build_canary_engine(const std::filesystem::path& folder);

}  // namespace quorvel::onnx
