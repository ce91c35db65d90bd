#include "moonshine/moonshine_engine.h"

#include "moonshine/moonshine_model.h"
#include "run/loaded_engine.h"

namespace quorvel::onnx {

namespace {

namespace transcription = managers::transcription;

class MoonshineEngineAdapter final : public transcription::MoonshineEngine {
 public:
  explicit MoonshineEngineAdapter(MoonshineModel model) : model_(std::move(model)) {}

  transcription::EngineResult<std::vector<std::int64_t>> transcribe(std::span<const float> samples,
                                                                    std::uint32_t max_length) override {
    auto ids = model_.generate(samples, max_length);
    if (!ids) return transcription::OnnxEngineError{ids.error().display()};
    return std::move(ids).value();
  }
  const std::map<std::int64_t, std::string>& token_map() const override { return model_.tokens(); }
  const std::vector<std::int64_t>& special_token_ids() const override { return model_.special_ids(); }

 private:
  MoonshineModel model_;
};

}  // namespace

transcription::EngineResult<std::unique_ptr<transcription::MoonshineEngine>> build_moonshine_engine(
    const std::filesystem::path& folder) {
  return load_engine<transcription::MoonshineEngine, MoonshineEngineAdapter, MoonshineModel>(folder);
}

}  // namespace quorvel::onnx
