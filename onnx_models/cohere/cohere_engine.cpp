#include "cohere/cohere_engine.h"

#include "cohere/cohere_model.h"

namespace quorvel::onnx {

namespace {

namespace transcription = managers::transcription;

class CohereEngineAdapter final : public transcription::CohereEngine {
 public:
  explicit CohereEngineAdapter(CohereModel model) : model_(std::move(model)) {}

  transcription::EngineResult<std::string> transcribe(std::span<const float> samples,
                                                      const transcription::CanaryOptions& options) override {
    auto result = model_.transcribe(samples, options.language, options.translate);
    if (!result) return transcription::OnnxEngineError{result.error().display()};
    return std::move(result.value().text);
  }

 private:
  CohereModel model_;
};

}  // namespace

transcription::EngineResult<std::unique_ptr<transcription::CohereEngine>> build_cohere_engine(
    const std::filesystem::path& folder) {
  auto model = CohereModel::load(folder);
  if (!model) return transcription::OnnxEngineError{model.error().display()};
  return std::unique_ptr<transcription::CohereEngine>(std::make_unique<CohereEngineAdapter>(std::move(model).value()));
}

}  // namespace quorvel::onnx
