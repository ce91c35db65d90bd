#pragma once

#include <filesystem>
#include <memory>

#include "managers/transcription/engine/in_process_engine.h"

namespace quorvel::onnx {

// The Moonshine streaming model of a folder as the transcription manager's engine.
managers::transcription::EngineResult<std::unique_ptr<managers::transcription::MoonshineStreamingEngine>>
build_moonshine_streaming_engine(const std::filesystem::path& folder);

}  // namespace quorvel::onnx
