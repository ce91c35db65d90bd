#include "builder/onnx_engine_builder.h"

#include <fmt/format.h>

#include "canary/canary_engine.h"
#include "cohere/cohere_engine.h"
#include "frame/accelerator.h"
#include "gigaam/gigaam_engine.h"
#include "moonshine/moonshine_engine.h"
#include "moonshine_streaming/streaming_engine.h"
#include "parakeet/parakeet_engine.h"
#include "sense_voice/sense_voice_engine.h"

namespace quorvel::onnx {

namespace transcription = managers::transcription;

void OnnxEngineBuilder::set_accelerator(transcription::OnnxAccelerator accelerator) {
  set_ort_accelerator(static_cast<Accelerator>(accelerator));
}

namespace {

template <typename Engine>
transcription::EngineResult<transcription::LoadedEngine> loaded(transcription::EngineResult<Engine> engine) {
  if (!engine) return engine.error();
  return transcription::LoadedEngine(std::move(engine).value());
}

}  // namespace

transcription::EngineResult<transcription::LoadedEngine> OnnxEngineBuilder::build(catalog::EngineType type,
                                                                                  const std::filesystem::path& folder) {
  if (type == catalog::EngineType::SenseVoice) return loaded(build_sense_voice_engine(folder));
  if (type == catalog::EngineType::GigaAM) return loaded(build_gigaam_engine(folder));
  if (type == catalog::EngineType::Parakeet) return loaded(build_parakeet_engine(folder));
  if (type == catalog::EngineType::Canary) return loaded(build_canary_engine(folder));
  if (type == catalog::EngineType::Moonshine) return loaded(build_moonshine_engine(folder));
  if (type == catalog::EngineType::Cohere) return loaded(build_cohere_engine(folder));
  if (type == catalog::EngineType::MoonshineStreaming) return loaded(build_moonshine_streaming_engine(folder));
  if (type == catalog::EngineType::ZelcorEngine) {
    return transcription::OnnxEngineError{"config error: ZelcorEngine models run in the engine worker"};
  }
  return transcription::OnnxEngineError{
      fmt::format("config error: the {} engine is not part of this build", catalog::engine_type_name(type))};
}

}  // namespace quorvel::onnx
