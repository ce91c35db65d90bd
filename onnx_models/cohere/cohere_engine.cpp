#include "cohere/cohere_engine.h"

#include "cohere/cohere_model.h"
#include "run/loaded_engine.h"
#include "run/prompted_engine.h"

namespace quorvel::onnx {

managers::transcription::EngineResult<std::unique_ptr<managers::transcription::CohereEngine>>
build_cohere_engine(const std::filesystem::path& folder) {
  using Engine = managers::transcription::CohereEngine;
  return load_engine<Engine, PromptedEngine<Engine, CohereModel>, CohereModel>(folder);
}

}  // namespace quorvel::onnx
