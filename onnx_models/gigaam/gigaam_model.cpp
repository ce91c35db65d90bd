#include "gigaam/gigaam_model.h"

#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "decode/ctc_decode.h"
#include "frame/model_variant.h"

namespace quorvel::onnx {

namespace {

constexpr core::log::Logger kLog{"zelcor_wrap::onnx::gigaam"};

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

FbankConfig gigaam_features() {
  return FbankConfig{8000.0f, std::nullopt, 64, kGigaAmFrameLength, 160, 16000, 0.0f, true, false, true};
}

std::string shape_text(std::span<const std::int64_t> shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

bool is_score_shape(std::span<const std::int64_t> shape) { return shape.size() == 3 && shape[0] == 1; }

}  // namespace

WrapResult<GigaAMModel> GigaAMModel::load(const std::filesystem::path& folder) {
  const std::filesystem::path network = resolve_model_variant(folder, "model", Quantization::Int8);
  const std::filesystem::path vocabulary_path = folder / "vocab.txt";
  if (!path_exists(network)) return WrapError::model_not_found(network.string());
  if (!path_exists(vocabulary_path)) return WrapError::model_not_found(vocabulary_path.string());

  kLog.info("Loading GigaAM model from {}...", network.string());
  auto session = create_session(network);
  if (!session) return WrapError::inference(session.error().message);
  auto vocabulary = load_vocab_file(vocabulary_path);
  if (!vocabulary) return vocabulary.error();
  const auto blank = static_cast<std::int32_t>(
      vocabulary.value().blank_id.value_or(static_cast<std::int64_t>(vocabulary.value().texts.size())));
  kLog.info("Loaded vocabulary with {} tokens, blank_idx={}", vocabulary.value().texts.size(), blank);
  return GigaAMModel{std::move(vocabulary).value(), std::move(session).value(), gigaam_features(), blank};
}

WrapResult<FeatureMatrix> GigaAMModel::compute_features(std::span<const float> samples) const {
  return compute_fbank(samples, features);
}

WrapResult<std::vector<Ort::Value>> GigaAMModel::run(const FeatureMatrix& matrix) {
  if (session.outputs.empty()) return WrapError::inference("the network declares no outputs");
  // Mels × frames, as the network takes them.
  std::vector<float> transposed(matrix.values.size());
  for (std::size_t frame = 0; frame < matrix.rows; ++frame) {
    for (std::size_t mel = 0; mel < matrix.columns; ++mel) {
      transposed[mel * matrix.rows + frame] = matrix.at(frame, mel);
    }
  }
  std::int64_t frames = static_cast<std::int64_t>(matrix.rows);
  try {
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    const std::int64_t feature_shape[] = {1, static_cast<std::int64_t>(matrix.columns), frames};
    const std::int64_t length_shape[] = {1};
    Ort::Value inputs[] = {
        Ort::Value::CreateTensor<float>(memory, transposed.data(), transposed.size(), feature_shape, 3),
        Ort::Value::CreateTensor<std::int64_t>(memory, &frames, 1, length_shape, 1)};
    const char* input_names[] = {"features", "feature_lengths"};
    std::vector<const char*> output_names;
    for (const auto& output : session.outputs) output_names.push_back(output.name.c_str());
    std::vector<Ort::Value> outputs = session.session.Run(Ort::RunOptions{nullptr}, input_names, inputs, 2,
                                                          output_names.data(), output_names.size());
    const auto info = outputs.front().GetTensorTypeAndShapeInfo();
    const std::vector<std::int64_t> shape = info.GetShape();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || !is_score_shape(shape)) {
      return WrapError::inference(fmt::format(
          "ShapeError/IncompatibleShape: expected float scores of shape [1, frames, classes], got {}",
          shape_text(shape)));
    }
    return outputs;
  } catch (const Ort::Exception& e) {
    return WrapError::inference(e.what());
  }
}

WrapResult<std::string> GigaAMModel::decode(std::span<const float> scores,
                                            std::span<const std::int64_t> shape) const {
  if (!is_score_shape(shape)) {
    return WrapError::inference(
        fmt::format("ShapeError/IncompatibleShape: expected scores of shape [1, frames, classes], got {}",
                    shape_text(shape)));
  }
  const std::int64_t frames = shape[1];
  const ScoreTensor tensor{scores, 1, static_cast<std::size_t>(shape[1]), static_cast<std::size_t>(shape[2])};
  auto decoded = ctc_greedy_decode(tensor, std::span<const std::int64_t>(&frames, 1), blank_idx);
  if (!decoded) return decoded.error();
  if (decoded.value().empty()) return WrapError::inference("CTC decoding returned no batch item");
  const std::vector<std::string> pieces = vocab_pieces(decoded.value().front().tokens, vocabulary);
  return join_pieces(pieces);
}

WrapResult<TranscriptionResult> GigaAMModel::transcribe(std::span<const float> samples) {
  if (samples.size() < kGigaAmFrameLength) return TranscriptionResult{};
  auto matrix = compute_features(samples);
  if (!matrix) return matrix.error();
  kLog.debug("Mel spectrogram shape: [{}, {}]", matrix.value().rows, matrix.value().columns);
  auto outputs = run(matrix.value());
  if (!outputs) return outputs.error();
  try {
    const Ort::Value& log_probs = outputs.value().front();
    const auto info = log_probs.GetTensorTypeAndShapeInfo();
    const std::vector<std::int64_t> shape = info.GetShape();
    kLog.debug("Log probs shape: {}", shape_text(shape));
    auto text =
        decode(std::span<const float>(log_probs.GetTensorData<float>(), info.GetElementCount()), shape);
    if (!text) return text.error();
    return TranscriptionResult{std::move(text).value(), std::nullopt};
  } catch (const Ort::Exception& e) {
    return WrapError::inference(e.what());
  }
}

}  // namespace quorvel::onnx
