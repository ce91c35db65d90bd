#include "canary/canary_decoder.h"

#include <array>

#include <fmt/format.h>

#include "canary/canary_log.h"
#include "decode/greedy_decoder.h"
#include "decode/vocabulary.h"
#include "frame/unicode_space.h"
#include "run/session_run.h"
#include "run/tensor_data.h"

namespace quorvel::onnx {

namespace {

constexpr std::uint32_t kMaxRepeats = 8;

struct CacheDimensions {
  std::int64_t layers;
  std::int64_t hidden;
};

WrapResult<CacheDimensions> decoder_cache_dimensions(const OnnxSession& decoder) {
  auto declared = declared_input_shape(decoder, "decoder_mems");
  if (!declared) return WrapError::inference(fmt::format("decoder_mems input is not a tensor: {}", declared.error().detail));
  if (!declared.value()) return WrapError::inference("Decoder model missing 'decoder_mems' input");
  const auto& dims = *declared.value();
  if (dims.size() != 4) return WrapError::inference(fmt::format("Expected 4D decoder_mems, got {}D", dims.size()));
  if (dims[0] <= 0 || dims[3] <= 0) {
    return WrapError::inference(fmt::format(
        "decoder_mems has dynamic num_layers ({}) or hidden_dim ({}); expected fixed", dims[0], dims[3]));
  }
  return CacheDimensions{dims[0], dims[3]};
}

// The scores of the last position of logits [1, k, V].
WrapResult<std::span<const float>> last_position(const Ort::Value& logits) {
  auto view = float_view(logits);
  if (!view) return WrapError::inference(fmt::format("Failed to extract logits: {}", view.error().detail));
  const auto& shape = view.value().shape;
  if (shape.size() < 3 || shape[1] <= 0 || shape[2] <= 0) {
    return WrapError::inference(fmt::format("Failed to extract logits: shape with {} dimensions holds no position",
                                            shape.size()));
  }
  const auto positions = static_cast<std::size_t>(shape[1]);
  const auto width = static_cast<std::size_t>(shape[2]);
  if (view.value().values.size() < positions * width) {
    return WrapError::inference(fmt::format("Failed to extract logits: {} values are fewer than {} positions of {}",
                                            view.value().values.size(), positions, width));
  }
  return view.value().values.subspan((positions - 1) * width, width);
}

}  // namespace

std::string canary_tokens_text(std::span<const std::int64_t> tokens, const CanaryVocabulary& vocabulary) {
  std::string text;
  for (const std::int64_t id : tokens) {
    const auto found = vocabulary.id_to_token.find(id);
    if (found == vocabulary.id_to_token.end() || found->second.starts_with("<|")) continue;
    text.append(replace_word_boundary_marker(found->second));
  }
  return std::string(trim_unicode_space(text));
}

WrapResult<std::string> canary_greedy_decode(OnnxSession& decoder, const Ort::Value& encoder_embeddings,
                                             const Ort::Value& encoder_mask, std::span<const std::int64_t> prompt,
                                             const CanaryVocabulary& vocabulary, std::size_t max_total_tokens) {
  auto dims = decoder_cache_dimensions(decoder);
  if (!dims) return dims.error();
  kCanaryDecoderLog.debug("Decoder cache dimensions: num_layers={}, hidden_dim={}", dims.value().layers,
                          dims.value().hidden);
  const std::array<std::int64_t, 4> empty_shape{dims.value().layers, 1, 0, dims.value().hidden};
  auto first_cache = float_tensor({}, empty_shape);
  if (!first_cache) return first_cache.error();
  Ort::Value cache = std::move(first_cache).value();

  std::vector<std::int64_t> tokens(prompt.begin(), prompt.end());
  const std::size_t max_steps = max_total_tokens > prompt.size() ? max_total_tokens - prompt.size() : 0;
  kCanaryDecoderLog.debug("Starting autoregressive decode with {} prompt tokens, max_steps={}", prompt.size(),
                          max_steps);
  GreedyDecoder greedy(vocabulary.endoftext_id, kMaxRepeats);
  for (std::size_t step = 0; step < max_steps; ++step) {
    const std::span<const std::int64_t> fed =
        step == 0 ? std::span<const std::int64_t>(tokens) : std::span<const std::int64_t>(tokens).last(1);
    const std::array<std::int64_t, 2> ids_shape{1, static_cast<std::int64_t>(fed.size())};
    auto ids = int64_tensor(fed, ids_shape);
    if (!ids) return ids.error();
    const std::array<RunInput, 4> inputs{RunInput{"input_ids", ids.value()},
                                         RunInput{"encoder_embeddings", encoder_embeddings},
                                         RunInput{"encoder_mask", encoder_mask}, RunInput{"decoder_mems", cache}};
    auto outputs = run_session(decoder, inputs);
    if (!outputs) return outputs.error();
    const Ort::Value* logits = outputs.value().find("logits");
    if (logits == nullptr) return WrapError::inference("Failed to extract logits: no logits output");
    auto scores = last_position(*logits);
    if (!scores) return scores.error();
    const auto token = greedy.greedy_step(scores.value());
    if (!token) {
      kCanaryDecoderLog.debug("Decode stopped at step {}", step);
      break;
    }
    kCanaryDecoderLog.debug("Step {}: predicted token ID {}", step, *token);
    tokens.push_back(*token);
    auto hidden = outputs.value().take("decoder_hidden_states", "Missing decoder_hidden_states output");
    if (!hidden) return hidden.error();
    cache = std::move(hidden).value();
  }
  return canary_tokens_text(tokens, vocabulary);
}

}  // namespace quorvel::onnx
