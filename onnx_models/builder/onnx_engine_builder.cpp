#include "builder/onnx_engine_builder.h"

#include <fmt/format.h>

#include "builder/gigaam_engine.h"
#include "builder/sense_voice_engine.h"
#include "frame/accelerator.h"

namespace quorvel::onnx {

namespace transcription = managers::transcription;

void OnnxEngineBuilder::set_accelerator(transcription::OnnxAccelerator accelerator) {
  set_ort_accelerator(static_cast<Accelerator>(accelerator));
}

transcription::EngineResult<transcription::LoadedEngine> OnnxEngineBuilder::build(
    catalog::EngineType type, const std::filesystem::path& folder) {
  // Each family adds its construction here as it is built.
  switch (type) {
    case catalog::EngineType::SenseVoice:
      return build_sense_voice_engine(folder);
    case catalog::EngineType::GigaAM:
      return build_gigaam_engine(folder);
    default:
      break;
  }
  if (type == catalog::EngineType::ZelcorEngine) {
    return transcription::OnnxEngineError{"config error: ZelcorEngine models run in the engine worker"};
  }
  return transcription::OnnxEngineError{
      fmt::format("config error: the {} engine is not part of this build", catalog::engine_type_name(type))};
}

}  // namespace quorvel::onnx
