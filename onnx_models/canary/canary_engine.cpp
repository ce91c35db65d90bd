#include "canary/canary_engine.h"

#include "canary/canary_model.h"
#include "run/loaded_engine.h"
#include "run/prompted_engine.h"

namespace quorvel::onnx {

managers::transcription::EngineResult<std::unique_ptr<managers::transcription::CanaryEngine>>
build_canary_engine(const std::filesystem::path& folder) {
  using Engine = managers::transcription::CanaryEngine;
  return load_engine<Engine, PromptedEngine<Engine, CanaryModel>, CanaryModel>(folder);
}

}  // namespace quorvel::onnx
