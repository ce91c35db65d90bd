#pragma once

#include "managers/transcription/engine/in_process_engine.h"

namespace quorvel::onnx {

// Builds the in-process engine of a model folder and passes the accelerator preference on to
// every session created afterwards.
class OnnxEngineBuilder final : public managers::transcription::InProcessEngineBuilder {
 public:
  void set_accelerator(managers::transcription::OnnxAccelerator accelerator) override;
  managers::transcription::EngineResult<managers::transcription::LoadedEngine> build(
      catalog::EngineType type, const std::filesystem::path& folder) override;
};

}  // namespace quorvel::onnx
