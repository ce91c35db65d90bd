#include "canary/canary_engine.h"

#include "canary/canary_model.h"

namespace quorvel::onnx {

namespace {

namespace transcription = managers::transcription;

class CanaryEngineAdapter final : public transcription::CanaryEngine {
 public:
  explicit CanaryEngineAdapter(CanaryModel model) : model_(std::move(model)) {}

  transcription::EngineResult<std::string> transcribe(std::span<const float> samples,
                                                      const transcription::CanaryOptions& options) override {
    auto result = model_.transcribe(samples, options.language, options.translate);
    if (!result) return transcription::OnnxEngineError{result.error().display()};
    return std::move(result.value().text);
  }

 private:
  CanaryModel model_;
};

}  // namespace

transcription::EngineResult<std::unique_ptr<transcription::CanaryEngine>> build_canary_engine(
    const std::filesystem::path& folder) {
  auto model = CanaryModel::load(folder);
  if (!model) return transcription::OnnxEngineError{model.error().display()};
  return std::unique_ptr<transcription::CanaryEngine>(std::make_unique<CanaryEngineAdapter>(std::move(model).value()));
}

}  // namespace quorvel::onnx
