#pragma once

// The engine of a model that transcribes a whole recording in a language, or translates it,
// from a prompt (Canary, Cohere).

#include <span>
#include <string>

#include "managers/transcription/engine/in_process_engine.h"

namespace quorvel::onnx {

template <typename Interface, typename Model>
class PromptedEngine final : public Interface {
 public:
  explicit PromptedEngine(Model model) : model_(std::move(model)) {}

  managers::transcription::EngineResult<std::string> transcribe(
      std::span<const float> samples, const managers::transcription::CanaryOptions& options) override {
    auto result = model_.transcribe(samples, options.language, options.translate);
    if (!result) return managers::transcription::OnnxEngineError{result.error().display()};
    return std::move(result.value().text);
  }

 private:
  Model model_;
};

}  // namespace quorvel::onnx
