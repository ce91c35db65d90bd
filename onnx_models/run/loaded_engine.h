#pragma once

// The model of a folder loaded and wrapped as one of the transcription manager's engines.

#include <filesystem>
#include <memory>

#include "managers/transcription/engine/in_process_engine.h"

namespace quorvel::onnx {

// `Model::load(folder)` wrapped in `Adapter`, or the load's error.
template <typename Interface, typename Adapter, typename Model>
managers::transcription::EngineResult<std::unique_ptr<Interface>> load_engine(const std::filesystem::path& folder) {
  auto model = Model::load(folder);
  if (!model) return managers::transcription::OnnxEngineError{model.error().display()};
  return std::unique_ptr<Interface>(std::make_unique<Adapter>(std::move(model).value()));
}

}  // namespace quorvel::onnx
