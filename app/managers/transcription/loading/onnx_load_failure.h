#pragma once

#include <string>
#include <string_view>

#include "catalog/model_info.h"
#include "managers/transcription/engine/in_process_engine.h"

namespace quorvel::managers::transcription {

// "Failed to load parakeet model {id}: {error}", with the family's own wording.
std::string onnx_load_failure_text(catalog::EngineType type, std::string_view model_id, const OnnxEngineError& error);

}  // namespace quorvel::managers::transcription
