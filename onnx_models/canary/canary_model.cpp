#include "canary/canary_model.h"

#include <array>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "canary/canary_decoder.h"
#include "canary/canary_log.h"
#include "canary/canary_prompt.h"
#include "frame/model_variant.h"
#include "run/session_run.h"
#include "run/tensor_data.h"

namespace quorvel::onnx {

namespace {

using Clock = std::chrono::steady_clock;

WrapResult<OnnxSession> open_session(const std::filesystem::path& file) {
  auto session = create_session(file);
  if (!session) return WrapError::inference(session.error().message);
  return std::move(session).value();
}

// Seconds since `start`, such as "1.25s".
std::string since(Clock::time_point start) {
  return fmt::format("{:.2f}s", std::chrono::duration<double>(Clock::now() - start).count());
}

std::string shape_of(const Ort::Value& value) {
  try {
    return fmt::format("[{}]", fmt::join(value.GetTensorTypeAndShapeInfo().GetShape(), ", "));
  } catch (const Ort::Exception&) {
    return "[?]";
  }
}

}  // namespace

WrapResult<CanaryModel> CanaryModel::load(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::status(folder, error))) {
    return WrapError::model_not_found(folder.string());
  }
  const auto start = Clock::now();
  const auto preprocessor_file = folder / "nemo128.onnx";
  kCanaryLog.info("Loading Canary preprocessor from {}...", preprocessor_file.string());
  auto preprocessor = open_session(preprocessor_file);
  if (!preprocessor) return preprocessor.error();
  const auto encoder_file = resolve_model_variant(folder, "encoder-model", Quantization::Int8);
  kCanaryLog.info("Loading Canary encoder from {}...", encoder_file.string());
  auto encoder = open_session(encoder_file);
  if (!encoder) return encoder.error();
  const auto decoder_file = resolve_model_variant(folder, "decoder-model", Quantization::Int8);
  kCanaryLog.info("Loading Canary decoder from {}...", decoder_file.string());
  auto decoder = open_session(decoder_file);
  if (!decoder) return decoder.error();
  auto vocabulary = load_canary_vocabulary(folder / "vocab.txt");
  if (!vocabulary) return vocabulary.error();
  CanaryModel model(std::move(preprocessor).value(), std::move(encoder).value(), std::move(decoder).value(),
                    std::move(vocabulary).value());
  kCanaryLog.info("Canary model loaded in {} (variant: {}, vocab: {} tokens)", since(start),
                  canary_variant_name(model.variant_), model.vocabulary_.token_to_id.size());
  return model;
}

WrapResult<TranscriptionResult> CanaryModel::transcribe(std::span<const float> samples,
                                                        const std::optional<std::string>& language, bool translate) {
  const CanaryRequest request = CanaryRequest::from(language, translate);
  const auto start = Clock::now();
  const auto count = static_cast<std::int64_t>(samples.size());
  kCanaryLog.debug("Preprocessor input: waveforms shape [1, {}]", count);
  const std::array<std::int64_t, 2> wave_shape{1, count};
  const std::array<std::int64_t, 1> length_shape{1};
  const std::array<std::int64_t, 1> length{count};
  auto waveforms = float_tensor(samples, wave_shape);
  if (!waveforms) return waveforms.error();
  auto waveforms_lens = int64_tensor(length, length_shape);
  if (!waveforms_lens) return waveforms_lens.error();
  const std::array<RunInput, 2> features_in{RunInput{"waveforms", waveforms.value()},
                                            RunInput{"waveforms_lens", waveforms_lens.value()}};
  auto preprocessed = run_session(preprocessor_, features_in);
  if (!preprocessed) return preprocessed.error();
  auto features = preprocessed.value().take("features", "Missing features output");
  if (!features) return features.error();
  auto features_lens = preprocessed.value().take("features_lens", "Missing features_lens output");
  if (!features_lens) return features_lens.error();
  kCanaryLog.debug("Preprocessor output: features shape {} ({})", shape_of(features.value()), since(start));

  const std::array<RunInput, 2> encoder_in{RunInput{"audio_signal", features.value()},
                                           RunInput{"length", features_lens.value()}};
  auto encoded = run_session(encoder_, encoder_in);
  if (!encoded) return encoded.error();
  auto embeddings = encoded.value().take("encoder_embeddings", "Missing encoder_embeddings output");
  if (!embeddings) return embeddings.error();
  auto mask = encoded.value().take("encoder_mask", "Missing encoder_mask output");
  if (!mask) return mask.error();
  kCanaryLog.debug("Encoder output: embeddings shape {}, mask shape {} ({})", shape_of(embeddings.value()),
                   shape_of(mask.value()), since(start));

  auto prompt = build_canary_prompt(vocabulary_, request.source_language, request.target_language, variant_);
  if (!prompt) return prompt.error();
  const auto decode_start = Clock::now();
  auto text = canary_greedy_decode(decoder_, embeddings.value(), mask.value(), prompt.value(), vocabulary_,
                                   kCanaryMaxTotalTokens);
  if (!text) return text.error();
  kCanaryLog.debug("Decoding completed in {}", since(decode_start));
  kCanaryLog.info("Transcription completed in {}", since(start));
  return TranscriptionResult{std::move(text).value(), std::nullopt};
}

}  // namespace quorvel::onnx
