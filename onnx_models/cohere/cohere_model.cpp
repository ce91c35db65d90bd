#include "cohere/cohere_model.h"

#include <array>

#include <fmt/format.h>

#include "cohere/cohere_files.h"
#include "cohere/cohere_log.h"
#include "cohere/cohere_text.h"
#include "decode/greedy_decoder.h"
#include "decode/vocabulary.h"
#include "run/session_run.h"
#include "run/tensor_data.h"

namespace quorvel::onnx {

namespace {

constexpr std::uint32_t kMaxRepeats = 8;

WrapResult<OnnxSession> open_session(const std::filesystem::path& file) {
  auto session = create_session(file);
  if (!session) return WrapError::inference(session.error().message);
  return std::move(session).value();
}

WrapResult<Ort::Value> take_output(RunOutputs& outputs, std::string_view name) {
  return outputs.take(name, fmt::format("Missing expected output: {}", name));
}

// The scores of the last position of logits [1, k, V].
WrapResult<std::span<const float>> last_scores(const Ort::Value& logits) {
  auto view = float_view(logits);
  if (!view) return view.error();
  const auto& shape = view.value().shape;
  if (shape.size() != 3 || shape[1] <= 0) {
    return WrapError::inference(fmt::format("logits of shape [{}] hold no last position", fmt::join(shape, ", ")));
  }
  const auto positions = static_cast<std::size_t>(shape[1]);
  const auto width = static_cast<std::size_t>(shape[2]);
  if (view.value().values.size() < positions * width) {
    return WrapError::inference(fmt::format("logits of shape [{}] hold too few values", fmt::join(shape, ", ")));
  }
  return view.value().values.subspan((positions - 1) * width, width);
}

}  // namespace

CohereModel::CohereModel(OnnxSession encoder, OnnxSession decoder, std::vector<std::string> tokens)
    : encoder_(std::move(encoder)),
      decoder_(std::move(decoder)),
      tokens_(std::move(tokens)),
      token_index_(build_token_index(tokens_)),
      endoftext_id_(find_endoftext_token(token_index_).value_or(kCohereDefaultEndOfText)),
      encoder_input_name_(encoder_.inputs.empty() ? "audio" : encoder_.inputs.front().name),
      decoder_input_names_(session_input_names(decoder_)) {}

WrapResult<CohereModel> CohereModel::load(const std::filesystem::path& folder) {
  auto encoder_file =
      find_model_file(folder, "cohere-encoder.int8.onnx", "encoder_model.int8.onnx", "cohere-encoder.int4.onnx");
  if (!encoder_file) return encoder_file.error();
  auto decoder_file = find_model_file(folder, "cohere-decoder.int8.onnx", "decoder_model_merged.int8.onnx",
                                      "cohere-decoder.int4.onnx");
  if (!decoder_file) return decoder_file.error();
  auto tokens_file = find_model_file(folder, "tokens.txt", "vocabulary.txt", "tokens.txt");
  if (!tokens_file) return tokens_file.error();
  kCohereLog.info("Loading Cohere encoder from {}...", encoder_file.value().string());
  auto encoder = open_session(encoder_file.value());
  if (!encoder) return encoder.error();
  kCohereLog.info("Loading Cohere decoder from {}...", decoder_file.value().string());
  auto decoder = open_session(decoder_file.value());
  if (!decoder) return decoder.error();
  auto vocabulary = load_vocab_file(tokens_file.value());
  if (!vocabulary) return vocabulary.error();
  return CohereModel(std::move(encoder).value(), std::move(decoder).value(), std::move(vocabulary.value().texts));
}

WrapResult<TranscriptionResult> CohereModel::transcribe(std::span<const float> samples,
                                                        const std::optional<std::string>& language, bool translate) {
  if (translate)
    kCohereLog.warn("Cohere ONNX export does not support local translation; ignoring translate=true");
  const std::string code = cohere_language(language, token_index_);
  const std::vector<std::string> texts = cohere_prompt_texts(code);
  const std::vector<std::int64_t> prompt = lookup_prompt_ids(texts, token_index_);
  const std::size_t max_new = cohere_max_new(prompt.size());

  const std::array<std::int64_t, 2> audio_shape{1, static_cast<std::int64_t>(samples.size())};
  auto audio = float_tensor(samples, audio_shape);
  if (!audio) return audio.error();
  const std::array<RunInput, 1> encoder_inputs{RunInput{encoder_input_name_.c_str(), audio.value()}};
  auto encoded = run_session(encoder_, encoder_inputs);
  if (!encoded) return encoded.error();
  auto cross_k = take_output(encoded.value(), "n_layer_cross_k");
  if (!cross_k) return cross_k.error();
  auto cross_v = take_output(encoded.value(), "n_layer_cross_v");
  if (!cross_v) return cross_v.error();

  const std::string tokens_name = resolve_input_name(decoder_input_names_, "tokens", {"input_ids"});
  const std::string self_k_name = resolve_input_name(decoder_input_names_, "in_n_layer_self_k_cache",
                                                     {"past_key_values", "past_key_values.key"});
  const std::string self_v_name =
      resolve_input_name(decoder_input_names_, "in_n_layer_self_v_cache", {"past_key_values.value"});
  const std::string cross_k_name = resolve_input_name(decoder_input_names_, "n_layer_cross_k", {"encoder_kv_cache.key"});
  const std::string cross_v_name =
      resolve_input_name(decoder_input_names_, "n_layer_cross_v", {"encoder_kv_cache.value"});
  const std::string offset_name = resolve_input_name(decoder_input_names_, "offset", {"cache_position"});

  auto first_k = zero_float_tensor(kCohereCacheShape);
  if (!first_k) return first_k.error();
  auto first_v = zero_float_tensor(kCohereCacheShape);
  if (!first_v) return first_v.error();
  Ort::Value self_k = std::move(first_k).value();
  Ort::Value self_v = std::move(first_v).value();
  GreedyDecoder greedy(endoftext_id_, kMaxRepeats);
  std::vector<std::int64_t> input = prompt;
  std::int64_t offset = 0;
  std::vector<std::int64_t> generated;
  while (generated.size() < max_new) {
    const std::array<std::int64_t, 2> tokens_shape{1, static_cast<std::int64_t>(input.size())};
    auto tokens = int64_tensor(input, tokens_shape);
    if (!tokens) return tokens.error();
    const std::array<std::int64_t, 1> position{offset};
    auto position_value = int64_tensor(position, {});
    if (!position_value) return position_value.error();
    const std::array<RunInput, 6> inputs{
        RunInput{tokens_name.c_str(), tokens.value()},   RunInput{self_k_name.c_str(), self_k},
        RunInput{self_v_name.c_str(), self_v},           RunInput{cross_k_name.c_str(), cross_k.value()},
        RunInput{cross_v_name.c_str(), cross_v.value()}, RunInput{offset_name.c_str(), position_value.value()},
    };
    auto outputs = run_session(decoder_, inputs);
    if (!outputs) return outputs.error();
    const Ort::Value* logits = outputs.value().find("logits");
    if (logits == nullptr) return WrapError::inference("Missing logits output");
    auto scores = last_scores(*logits);
    if (!scores) return scores.error();
    const auto token = greedy.greedy_step(scores.value());
    if (!token) break;
    generated.push_back(*token);
    auto next_k = take_output(outputs.value(), "out_n_layer_self_k_cache");
    if (!next_k) return next_k.error();
    auto next_v = take_output(outputs.value(), "out_n_layer_self_v_cache");
    if (!next_v) return next_v.error();
    self_k = std::move(next_k).value();
    self_v = std::move(next_v).value();
    offset += static_cast<std::int64_t>(input.size());
    input.assign(1, *token);
  }
  return TranscriptionResult{decode_cohere_ids(generated, tokens_), std::nullopt};
}

}  // namespace quorvel::onnx
