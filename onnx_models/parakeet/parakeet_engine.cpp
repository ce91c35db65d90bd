#include "parakeet/parakeet_engine.h"

#include "parakeet/parakeet_model.h"

namespace quorvel::onnx {

namespace {

namespace transcription = managers::transcription;

class ParakeetEngineAdapter final : public transcription::ParakeetEngine {
 public:
  explicit ParakeetEngineAdapter(ParakeetModel model) : model_(std::move(model)) {}

  transcription::EngineResult<std::vector<transcription::ParakeetResult>> transcribe(
      std::span<const float> samples, std::span<const std::int64_t> lengths) override {
    auto utterances = model_.recognize_batch(samples, lengths);
    if (!utterances) return transcription::OnnxEngineError{utterances.error().display()};
    std::vector<transcription::ParakeetResult> results;
    for (auto& utterance : utterances.value()) results.push_back({std::move(utterance.text)});
    return results;
  }

 private:
  ParakeetModel model_;
};

}  // namespace

transcription::EngineResult<std::unique_ptr<transcription::ParakeetEngine>> build_parakeet_engine(
    const std::filesystem::path& folder) {
  auto model = ParakeetModel::load(folder);
  if (!model) return transcription::OnnxEngineError{model.error().display()};
  return std::unique_ptr<transcription::ParakeetEngine>(
      std::make_unique<ParakeetEngineAdapter>(std::move(model).value()));
}

}  // namespace quorvel::onnx
