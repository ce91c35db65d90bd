#include "managers/transcription/loading/onnx_load_failure.h"

#include <fmt/format.h>

namespace quorvel::managers::transcription {

namespace {

std::string_view family_wording(catalog::EngineType type) {
  switch (type) {
    case catalog::EngineType::Parakeet:
      return "parakeet";
    case catalog::EngineType::Moonshine:
      return "moonshine";
    case catalog::EngineType::MoonshineStreaming:
      return "moonshine streaming";
    case catalog::EngineType::SenseVoice:
      return "SenseVoice";
    case catalog::EngineType::GigaAM:
      return "gigaam";
    case catalog::EngineType::Canary:
      return "canary";
    case catalog::EngineType::Cohere:
      return "cohere";
    case catalog::EngineType::ZelcorEngine:
      break;
  }
  return "zelcor-engine";
}

}  // namespace

std::string onnx_load_failure_text(catalog::EngineType type, std::string_view model_id, const OnnxEngineError& error) {
  return fmt::format("Failed to load {} model {}: {}", family_wording(type), model_id, error.text);
}

}  // namespace quorvel::managers::transcription
