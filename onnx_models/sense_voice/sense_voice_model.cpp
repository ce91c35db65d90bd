#include "sense_voice/sense_voice_model.h"

#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.h"
#include "decode/ctc_decode.h"
#include "decode/vocabulary.h"
#include "features/lfr.h"
#include "features/mel.h"
#include "frame/model_variant.h"
#include "frame/unicode_space.h"

namespace quorvel::onnx {

namespace {

constexpr core::log::Logger kLog{"zelcor_wrap::onnx::sense_voice"};

// The network's four query frames (language, event, emotion, normalisation) precede the audio.
constexpr std::int64_t kQueryFrames = 4;
constexpr float kSecondsPerFrame = 0.01f;
constexpr float kLastTokenSeconds = 0.06f;

const std::map<std::string, std::int32_t> kDefaultLanguageIds = {{"auto", 0}, {"zh", 3},  {"en", 4},
                                                                 {"yue", 7},  {"ja", 11}, {"ko", 12}};
constexpr std::string_view kLanguageKeys[] = {"auto", "zh", "en", "ja", "ko", "yue"};

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

FbankConfig sense_voice_features(bool samples_normalized) {
  return FbankConfig{std::nullopt, 0.97f, 80, 400, 160, 16000, 20.0f, false, true, samples_normalized};
}

WrapResult<std::int32_t> metadata_int(const OnnxSession& session, std::string_view key,
                                      std::int32_t fallback) {
  auto value = parse_metadata_value(session, key, fallback);
  if (!value) return value.error();
  return *value.value();
}

std::string shape_text(const std::vector<std::int64_t>& shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

// Reads the SenseVoice-only keys: normalisation ids, languages and CMVN vectors.
std::optional<WrapError> read_sense_voice_metadata(SenseVoiceModel& model) {
  auto with_itn = metadata_int(model.session, "with_itn", 14);
  if (!with_itn) return with_itn.error();
  auto without_itn = metadata_int(model.session, "without_itn", 15);
  if (!without_itn) return without_itn.error();
  model.with_itn = with_itn.value();
  model.without_itn = without_itn.value();
  for (const std::string_view code : kLanguageKeys) {
    auto id = parse_metadata_value(model.session, fmt::format("lang_{}", code), std::nullopt);
    if (!id) return id.error();
    if (id.value()) model.language_ids.emplace(code, *id.value());
  }
  if (model.language_ids.empty()) model.language_ids = kDefaultLanguageIds;
  auto neg_mean = parse_metadata_floats(model.session, "neg_mean");
  if (!neg_mean) return neg_mean.error();
  auto inv_stddev = parse_metadata_floats(model.session, "inv_stddev");
  if (!inv_stddev) return inv_stddev.error();
  model.neg_mean = neg_mean.value().value_or(std::vector<float>{});
  model.inv_stddev = inv_stddev.value().value_or(std::vector<float>{});
  return std::nullopt;
}

// Text and one segment per token after the first `skip` tokens; a token's time is its frame
// (counted from the first audio frame) times the LFR shift, in 10 ms steps.
TranscriptionResult tokens_to_result(const CtcResult& ctc, std::size_t skip, const TokenTable& tokens,
                                     std::int32_t lfr_window_shift) {
  std::string running;
  std::vector<TranscriptionSegment> segments;
  for (std::size_t i = skip; i < ctc.tokens.size(); ++i) {
    const auto found = tokens.find(ctc.tokens[i]);
    const std::string piece = found == tokens.end() ? std::string() : found->second;
    running += replace_word_boundary_marker(piece);
    const float start = static_cast<float>(ctc.timesteps[i] - static_cast<std::int32_t>(skip)) *
                        static_cast<float>(lfr_window_shift) * kSecondsPerFrame;
    if (!segments.empty()) segments.back().end = start;
    segments.push_back({start, start + kLastTokenSeconds, piece});
  }
  TranscriptionResult result;
  result.text = attach_apostrophes(trim_unicode_space(running));
  if (!segments.empty()) result.segments = std::move(segments);
  return result;
}

}  // namespace

WrapResult<SenseVoiceModel> SenseVoiceModel::load(const std::filesystem::path& folder) {
  const std::filesystem::path network = resolve_model_variant(folder, "model", Quantization::Int8);
  const std::filesystem::path tokens_path = folder / "tokens.txt";
  if (!path_exists(network)) return WrapError::model_not_found(network.string());
  if (!path_exists(tokens_path)) return WrapError::model_not_found(tokens_path.string());

  kLog.info("Loading SenseVoice model from {}...", network.string());
  auto session = create_session(network);
  if (!session) return WrapError::inference(session.error().message);
  SenseVoiceModel model{std::move(session).value(), {}, {}, 0, 7, 6, 14, 15, {}, {}, {}, false, false};
  model.input_names = session_input_names(model.session);
  kLog.debug("Model inputs: {}", model.input_names);

  auto comment = read_model_metadata(model.session, "comment");
  if (!comment)
    return WrapError::config(fmt::format("failed to read metadata 'comment': {}", comment.error().message));
  model.is_nano = comment.value() && comment.value()->find("Nano") != std::string::npos;

  auto vocab_size = parse_metadata_value(model.session, "vocab_size", std::nullopt);
  if (!vocab_size) return vocab_size.error();
  if (!vocab_size.value()) return WrapError::config("Missing required metadata key: vocab_size");
  auto blank_id = metadata_int(model.session, "blank_id", 0);
  if (!blank_id) return blank_id.error();
  auto window = metadata_int(model.session, "lfr_window_size", 7);
  if (!window) return window.error();
  auto shift = metadata_int(model.session, "lfr_window_shift", 6);
  if (!shift) return shift.error();
  auto normalize = metadata_int(model.session, "normalize_samples", 0);
  if (!normalize) return normalize.error();
  model.blank_id = blank_id.value();
  model.lfr_window_size = window.value();
  model.lfr_window_shift = shift.value();
  model.normalize_samples = normalize.value() != 0;
  if (!model.is_nano) {
    if (auto failed = read_sense_voice_metadata(model)) return *failed;
  }
  kLog.info("Model metadata: vocab_size={}, lfr_window_size={}, lfr_window_shift={}, is_nano={}",
            *vocab_size.value(), model.lfr_window_size, model.lfr_window_shift, model.is_nano);

  auto tokens = load_tokens_file(tokens_path);
  if (!tokens) return tokens.error();
  model.tokens = std::move(tokens).value();
  if (model.is_nano) {
    kLog.info("FunASR Nano model detected, applying base64 decode to tokens");
    decode_base64_token(model.tokens);
  }
  return model;
}

WrapResult<TranscriptionResult> SenseVoiceModel::transcribe(std::span<const float> samples,
                                                            std::string_view language, bool use_itn) {
  auto fbank = compute_fbank(samples, sense_voice_features(normalize_samples));
  if (!fbank) return fbank.error();
  kLog.debug("FBANK features: [{}, {}]", fbank.value().rows, fbank.value().columns);
  auto stacked = apply_lfr(fbank.value(), lfr_window_size, lfr_window_shift);
  if (!stacked) return stacked.error();
  FeatureMatrix& features = stacked.value();
  kLog.debug("After LFR: [{}, {}]", features.rows, features.columns);
  if (features.rows == 0) return TranscriptionResult{};
  if (!neg_mean.empty() && !is_nano) {
    if (auto refused = apply_cmvn(features, neg_mean, inv_stddev)) return *refused;
  }

  std::int32_t language_id = 0;
  if (!is_nano && !language.empty()) {
    const auto found = language_ids.find(std::string(language));
    if (found == language_ids.end()) return WrapError::config(fmt::format("Unknown language: {}", language));
    language_id = found->second;
  }
  const std::size_t needed_inputs = is_nano ? 1 : 4;
  if (input_names.size() < needed_inputs) {
    return WrapError::config(fmt::format("the {} network declares {} inputs, it needs {}",
                                         is_nano ? "FunASR Nano" : "SenseVoice", input_names.size(),
                                         needed_inputs));
  }
  if (session.outputs.empty()) return WrapError::inference("the network declares no outputs");

  try {
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    const auto rows = static_cast<std::int64_t>(features.rows);
    const std::int64_t feature_shape[] = {1, rows, static_cast<std::int64_t>(features.columns)};
    const std::int64_t scalar_shape[] = {1};
    std::int32_t length_value = static_cast<std::int32_t>(rows);
    std::int32_t itn_value = use_itn ? with_itn : without_itn;
    std::vector<Ort::Value> inputs;
    inputs.push_back(Ort::Value::CreateTensor<float>(memory, features.values.data(), features.values.size(),
                                                     feature_shape, 3));
    if (!is_nano) {
      inputs.push_back(Ort::Value::CreateTensor<std::int32_t>(memory, &length_value, 1, scalar_shape, 1));
      inputs.push_back(Ort::Value::CreateTensor<std::int32_t>(memory, &language_id, 1, scalar_shape, 1));
      inputs.push_back(Ort::Value::CreateTensor<std::int32_t>(memory, &itn_value, 1, scalar_shape, 1));
    }
    std::vector<const char*> names;
    for (std::size_t i = 0; i < inputs.size(); ++i) names.push_back(input_names[i].c_str());
    const char* output_name = session.outputs.front().name.c_str();
    auto outputs = session.session.Run(Ort::RunOptions{nullptr}, names.data(), inputs.data(), inputs.size(),
                                       &output_name, 1);

    const Ort::Value& logits = outputs.front();
    const auto info = logits.GetTensorTypeAndShapeInfo();
    const std::vector<std::int64_t> shape = info.GetShape();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || shape.size() != 3 || shape[0] != 1) {
      return WrapError::inference(fmt::format(
          "ShapeError/IncompatibleShape: expected float logits of shape [1, frames, classes], got {}",
          shape_text(shape)));
    }
    kLog.debug("Logits shape: {}", shape_text(shape));
    const ScoreTensor scores{std::span<const float>(logits.GetTensorData<float>(), info.GetElementCount()), 1,
                             static_cast<std::size_t>(shape[1]), static_cast<std::size_t>(shape[2])};
    const std::int64_t frames = is_nano ? shape[1] : rows + kQueryFrames;
    auto decoded = ctc_greedy_decode(scores, std::span<const std::int64_t>(&frames, 1), blank_id);
    if (!decoded) return decoded.error();
    if (decoded.value().empty()) return WrapError::inference("CTC decoding returned no batch item");

    return tokens_to_result(decoded.value().front(), is_nano ? 0 : kQueryFrames, tokens, lfr_window_shift);
  } catch (const Ort::Exception& e) {
    return WrapError::inference(e.what());
  }
}

}  // namespace quorvel::onnx
