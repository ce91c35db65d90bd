#include "moonshine_streaming/streaming_engine.h"

#include "moonshine_streaming/streaming_model.h"
#include "run/loaded_engine.h"

namespace quorvel::onnx {

namespace {

namespace transcription = managers::transcription;

class StreamingEngineAdapter final : public transcription::MoonshineStreamingEngine {
 public:
  explicit StreamingEngineAdapter(MoonshineStreamingModel model) : model_(std::move(model)) {}

  transcription::EngineResult<std::vector<std::int64_t>> transcribe(std::span<const float> samples) override {
    auto ids = model_.transcribe(samples);
    if (!ids) return transcription::OnnxEngineError{ids.error().display()};
    return std::move(ids).value();
  }
  const std::vector<std::string>& tokens() const override { return model_.tokens(); }

 private:
  MoonshineStreamingModel model_;
};

}  // namespace

transcription::EngineResult<std::unique_ptr<transcription::MoonshineStreamingEngine>>
build_moonshine_streaming_engine(const std::filesystem::path& folder) {
  return load_engine<transcription::MoonshineStreamingEngine, StreamingEngineAdapter,
                     MoonshineStreamingModel>(folder);
}

}  // namespace quorvel::onnx
