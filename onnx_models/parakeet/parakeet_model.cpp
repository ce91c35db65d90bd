#include "parakeet/parakeet_model.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/log.h"
#include "decode/vocabulary.h"
#include "frame/model_variant.h"
#include "parakeet/onnx_joint.h"
#include "parakeet/spacing_cleanup.h"
#include "parakeet/timed_words.h"
#include "parakeet/transducer_decode.h"
#include "run/session_run.h"
#include "run/tensor_data.h"

namespace quorvel::onnx {

namespace {

constexpr core::log::Logger kLog{"zelcor_wrap::onnx::parakeet"};

WrapResult<OnnxSession> open_session(const std::filesystem::path& file) {
  auto session = create_session(file);
  if (!session) return WrapError::inference(session.error().message);
  return std::move(session).value();
}

}  // namespace

WrapResult<ParakeetModel> ParakeetModel::load(const std::filesystem::path& folder) {
  const auto encoder_file = resolve_model_variant(folder, "encoder-model", Quantization::Int8);
  const auto joint_file = resolve_model_variant(folder, "decoder_joint-model", Quantization::Int8);
  const auto preprocessor_file = folder / "nemo128.onnx";
  auto encoder = open_session(encoder_file);
  if (!encoder) return encoder.error();
  auto joint = open_session(joint_file);
  if (!joint) return joint.error();
  auto preprocessor = open_session(preprocessor_file);
  if (!preprocessor) return preprocessor.error();
  auto vocabulary = load_vocab_file(folder / "vocab.txt");
  if (!vocabulary) return vocabulary.error();
  const auto blank = vocabulary.value().blank_id;
  // The vocabulary reader caps ids far below the 32-bit range.
  if (!blank || *blank > std::numeric_limits<std::int32_t>::max()) {
    return WrapError::io("Missing <blk> token in vocabulary");
  }
  std::vector<std::string> vocab = std::move(vocabulary.value().texts);
  kLog.info("Loaded vocabulary with {} tokens, blank_idx={}", vocab.size(), *blank);
  return ParakeetModel(std::move(encoder).value(), std::move(joint).value(), std::move(preprocessor).value(),
                       std::move(vocab), static_cast<std::int32_t>(*blank));
}

WrapResult<TranscriptionResult> ParakeetModel::transcribe(std::span<const float> samples) {
  std::vector<float> signal(kParakeetLeadingSilence + samples.size(), 0.0f);
  std::copy(samples.begin(), samples.end(), signal.begin() + kParakeetLeadingSilence);
  const std::array<std::int64_t, 1> lengths{static_cast<std::int64_t>(signal.size())};
  auto utterances = recognize_batch(signal, lengths);
  if (!utterances) return utterances.error();
  if (utterances.value().empty()) return WrapError::inference("No transcription result returned");
  ParakeetUtterance& first = utterances.value().front();
  const auto tokens = timed_tokens(first.tokens, first.timestamps);
  const auto words = group_words(tokens);
  return TranscriptionResult{std::move(first.text), sentence_segments(words)};
}

WrapResult<std::vector<ParakeetUtterance>> ParakeetModel::recognize_batch(std::span<const float> waveforms,
                                                                          std::span<const std::int64_t> lengths) {
  const auto batch = static_cast<std::int64_t>(lengths.size());
  if (batch == 0 || waveforms.size() % lengths.size() != 0) {
    return WrapError::inference(
        fmt::format("{} samples do not form a batch of {} waveforms", waveforms.size(), lengths.size()));
  }
  const std::array<std::int64_t, 2> wave_shape{batch, static_cast<std::int64_t>(waveforms.size() / lengths.size())};
  const std::array<std::int64_t, 1> length_shape{batch};
  auto wave_value = float_tensor(waveforms, wave_shape);
  if (!wave_value) return wave_value.error();
  auto length_value = int64_tensor(lengths, length_shape);
  if (!length_value) return length_value.error();
  const std::array<RunInput, 2> features_in{RunInput{"waveforms", wave_value.value()},
                                            RunInput{"waveforms_lens", length_value.value()}};
  auto preprocessed = run_session(preprocessor_, features_in);
  if (!preprocessed) return preprocessed.error();
  auto features = preprocessed.value().take("features", "Missing output: features");
  if (!features) return features.error();
  auto features_lens = preprocessed.value().take("features_lens", "Missing output: features_lens");
  if (!features_lens) return features_lens.error();
  if (auto checked = float_view(features.value()); !checked) return checked.error();
  if (auto checked = int64_view(features_lens.value()); !checked) return checked.error();

  const std::array<RunInput, 2> encoder_in{RunInput{"audio_signal", features.value()},
                                           RunInput{"length", features_lens.value()}};
  auto encoded = run_session(encoder_, encoder_in);
  if (!encoded) return encoded.error();
  auto outputs_value = encoded.value().take("outputs", "Missing output: outputs");
  if (!outputs_value) return outputs_value.error();
  auto lengths_value = encoded.value().take("encoded_lengths", "Missing output: encoded_lengths");
  if (!lengths_value) return lengths_value.error();
  auto outputs = float_view(outputs_value.value());
  if (!outputs) return outputs.error();
  auto encoded_lengths = int64_view(lengths_value.value());
  if (!encoded_lengths) return encoded_lengths.error();
  const auto& shape = outputs.value().shape;
  if (shape.size() != 3) {
    return WrapError::inference(fmt::format("encoder outputs have {} dimensions, expected 3", shape.size()));
  }

  const auto utterance_count =
      std::min(static_cast<std::size_t>(shape[0]), encoded_lengths.value().values.size());
  const auto dim = static_cast<std::size_t>(shape[1]);
  const auto time = static_cast<std::size_t>(shape[2]);
  std::vector<ParakeetUtterance> utterances;
  for (std::size_t b = 0; b < utterance_count; ++b) {
    const std::int64_t frames = encoded_lengths.value().values[b];
    if (frames < 0 || static_cast<std::size_t>(frames) > time) {
      return WrapError::inference(
          fmt::format("encoded length {} exceeds the encoder output's {} frames", frames, time));
    }
    auto joint = OnnxJoint::create(decoder_joint_, outputs.value().values.subspan(b * dim * time, dim * time), dim,
                                   time);
    if (!joint) return joint.error();
    auto path = transducer_greedy_decode(joint.value(), static_cast<std::size_t>(frames), blank_idx_, vocab_.size());
    if (!path) return path.error();
    utterances.push_back(utterance_of(path.value().ids, path.value().frames));
  }
  return utterances;
}

ParakeetUtterance ParakeetModel::utterance_of(std::span<const std::int32_t> ids,
                                              std::span<const std::size_t> frames) const {
  ParakeetUtterance utterance;
  std::string joined;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto id = static_cast<std::size_t>(ids[i]);
    const std::string text = id < vocab_.size() ? vocab_[id] : std::string();
    joined.append(text);
    utterance.tokens.push_back(text);
    utterance.timestamps.push_back(static_cast<float>(frames[i]) * kParakeetFrameSeconds);
  }
  utterance.text = clean_spacing(joined);
  return utterance;
}

}  // namespace quorvel::onnx
