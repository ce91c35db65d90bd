#include "gigaam/gigaam_engine.h"

#include <memory>

#include <stdexcept>

#include "gigaam/gigaam_model.h"
#include "run/loaded_engine.h"

namespace quorvel::onnx {

namespace transcription = managers::transcription;

namespace {

// A session output as the run sees it: float values, integer outputs converted.
transcription::OutputTensor to_output_tensor(const Ort::Value& value) {
  const auto info = value.GetTensorTypeAndShapeInfo();
  transcription::OutputTensor tensor{info.GetShape(), {}};
  const std::size_t count = info.GetElementCount();
  switch (info.GetElementType()) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      tensor.values.assign(value.GetTensorData<float>(), value.GetTensorData<float>() + count);
      break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      tensor.values.assign(value.GetTensorData<std::int64_t>(), value.GetTensorData<std::int64_t>() + count);
      break;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      tensor.values.assign(value.GetTensorData<std::int32_t>(), value.GetTensorData<std::int32_t>() + count);
      break;
    default:
      break;  // only the first output, always float, is read
  }
  return tensor;
}

class GigaAmEngine final : public transcription::GigaAmEngine {
 public:
  explicit GigaAmEngine(GigaAMModel model) : model_(std::move(model)) {}

  transcription::FeatureMatrix compute_features(std::span<const float> samples) override {
    auto features = model_.compute_features(samples);
    // The model's own configuration is fixed and valid; a refusal is a fault of this engine.
    if (!features) throw std::logic_error(features.error().display());
    FeatureMatrix& matrix = features.value();
    return transcription::FeatureMatrix{matrix.rows, matrix.columns, std::move(matrix.values)};
  }

  transcription::EngineResult<std::vector<transcription::OutputTensor>> run(
      const transcription::FeatureMatrix& features) override {
    auto outputs = model_.run(FeatureMatrix{features.frames, features.bins, features.values});
    if (!outputs) return transcription::OnnxEngineError{outputs.error().display()};
    std::vector<transcription::OutputTensor> tensors;
    try {
      for (const Ort::Value& value : outputs.value()) tensors.push_back(to_output_tensor(value));
    } catch (const Ort::Exception& e) {
      return transcription::OnnxEngineError{WrapError::inference(e.what()).display()};
    }
    return tensors;
  }

  std::string decode(const transcription::OutputTensor& log_probs) override {
    auto text = model_.decode(log_probs.values, log_probs.shape);
    // `run` has checked the shape of the first output; a refusal here is a fault of the caller.
    if (!text) throw std::logic_error(text.error().display());
    return std::move(text).value();
  }

 private:
  GigaAMModel model_;
};

}  // namespace

transcription::EngineResult<std::unique_ptr<transcription::GigaAmEngine>> build_gigaam_engine(
    const std::filesystem::path& folder) {
  return load_engine<transcription::GigaAmEngine, GigaAmEngine, GigaAMModel>(folder);
}

}  // namespace quorvel::onnx
