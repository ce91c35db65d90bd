#include "parakeet/parakeet_engine.h"

#include "parakeet/parakeet_model.h"
#include "run/loaded_engine.h"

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
  return load_engine<transcription::ParakeetEngine, ParakeetEngineAdapter, ParakeetModel>(folder);
}

}  // namespace quorvel::onnx
