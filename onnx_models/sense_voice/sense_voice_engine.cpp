#include "sense_voice/sense_voice_engine.h"

#include <memory>

#include "run/loaded_engine.h"
#include "sense_voice/sense_voice_model.h"

namespace quorvel::onnx {

namespace transcription = managers::transcription;

namespace {

class SenseVoiceEngine final : public transcription::SenseVoiceEngine {
 public:
  explicit SenseVoiceEngine(SenseVoiceModel model) : model_(std::move(model)) {}

  transcription::EngineResult<std::string> transcribe(std::span<const float> samples,
                                                      std::string_view language, bool use_itn) override {
    auto result = model_.transcribe(samples, language, use_itn);
    if (!result) return transcription::OnnxEngineError{result.error().display()};
    return std::move(result).value().text;
  }

 private:
  SenseVoiceModel model_;
};

}  // namespace

transcription::EngineResult<std::unique_ptr<transcription::SenseVoiceEngine>> build_sense_voice_engine(
    const std::filesystem::path& folder) {
  return load_engine<transcription::SenseVoiceEngine, SenseVoiceEngine, SenseVoiceModel>(folder);
}

}  // namespace quorvel::onnx
