#pragma once

#include <filesystem>

#include "managers/transcription/engine/in_process_engine.h"

namespace quorvel::onnx {

// The GigaAM model of `folder` as the transcription run calls it.
managers::transcription::EngineResult<managers::transcription::LoadedEngine> build_gigaam_engine(
    const std::filesystem::path& folder);

}  // namespace quorvel::onnx
