#include "moonshine/moonshine_model.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "decode/greedy_decoder.h"
#include "frame/model_variant.h"
#include "managers/transcription/run/family_token_text.h"
#include "run/session_run.h"
#include "run/tensor_data.h"

namespace quorvel::onnx {

namespace {

constexpr core::log::Logger kLog{"zelcor_wrap::onnx::moonshine::model"};
constexpr float kMinSeconds = 0.1f;
constexpr float kMaxSeconds = 64.0f;
constexpr std::uint32_t kMaxRepeats = 8;
constexpr std::array<const char*, 2> kKinds = {"decoder", "encoder"};
constexpr std::array<const char*, 2> kParts = {"key", "value"};

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::status(path, error));
}

bool declares(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

WrapResult<OnnxSession> open_session(const std::filesystem::path& file) {
  auto session = create_session(file);
  if (!session) return WrapError::inference(session.error().message);
  return std::move(session).value();
}

// One cache entry: its input name, the output that replaces it and whether it is an encoder one.
struct CacheSlot {
  std::string input;
  std::string output;
  bool encoder;
};

std::vector<CacheSlot> cache_slots() {
  std::vector<CacheSlot> slots;
  for (std::size_t layer = 0; layer < kMoonshineLayers; ++layer) {
    for (const char* kind : kKinds) {
      for (const char* part : kParts) {
        slots.push_back({fmt::format("past_key_values.{}.{}.{}", layer, kind, part),
                         fmt::format("present.{}.{}.{}", layer, kind, part), std::string_view(kind) == "encoder"});
      }
    }
  }
  return slots;
}

// The scores of position [0, last] of logits [batch, sequence, vocabulary].
WrapResult<std::span<const float>> last_scores(const Ort::Value& logits) {
  auto view = float_view(logits);
  if (!view) return view.error();
  const auto& shape = view.value().shape;
  if (shape.size() != 3 || shape[0] <= 0 || shape[1] <= 0) {
    return WrapError::inference(fmt::format("logits of shape [{}] hold no last position", fmt::join(shape, ", ")));
  }
  const auto positions = static_cast<std::size_t>(shape[1]);
  const auto width = static_cast<std::size_t>(shape[2]);
  return view.value().values.subspan((positions - 1) * width, width);
}

}  // namespace

WrapResult<MoonshineModel> MoonshineModel::load(const std::filesystem::path& folder) {
  const auto encoder_file = resolve_model_variant(folder, "encoder_model", Quantization::Full);
  const auto decoder_file = resolve_model_variant(folder, "decoder_model_merged", Quantization::Full);
  if (!file_exists(encoder_file)) return WrapError::model_not_found(encoder_file.string());
  if (!file_exists(decoder_file)) return WrapError::model_not_found(decoder_file.string());
  kLog.info("Loading Moonshine encoder from {}", encoder_file.string());
  auto encoder = open_session(encoder_file);
  if (!encoder) return encoder.error();
  kLog.info("Loading Moonshine decoder from {}", decoder_file.string());
  auto decoder = open_session(decoder_file);
  if (!decoder) return decoder.error();
  auto vocabulary = load_tokenizer_json(folder / "tokenizer.json");
  if (!vocabulary) return vocabulary.error();
  return MoonshineModel(std::move(encoder).value(), std::move(decoder).value(), std::move(vocabulary).value());
}

WrapResult<TranscriptionResult> MoonshineModel::transcribe(std::span<const float> samples) {
  const std::uint32_t max_length = managers::transcription::moonshine_max_length(samples.size());
  kLog.debug("Transcribing {} samples ({:.2f}s), max_length={}", samples.size(),
             static_cast<double>(samples.size()) / 16000.0, max_length);
  auto ids = generate(samples, max_length);
  if (!ids) return ids.error();
  return TranscriptionResult{
      managers::transcription::moonshine_text(ids.value(), vocabulary_.tokens, vocabulary_.special_ids),
      std::nullopt};
}

WrapResult<std::vector<std::int64_t>> MoonshineModel::generate(std::span<const float> samples,
                                                               std::uint32_t max_length) {
  const float seconds = static_cast<float>(samples.size()) / 16000.0f;
  if (seconds < kMinSeconds || seconds > kMaxSeconds) {
    return WrapError::inference(fmt::format("Audio duration must be between 0.1s and 64s, got {:.2f}s", seconds));
  }
  const auto count = static_cast<std::int64_t>(samples.size());
  const std::array<std::int64_t, 2> audio_shape{1, count};
  auto audio = float_tensor(samples, audio_shape);
  if (!audio) return audio.error();
  const std::vector<std::int64_t> ones(samples.size(), 1);
  auto mask = int64_tensor(ones, audio_shape);
  if (!mask) return mask.error();

  std::vector<RunInput> encoder_inputs{{"input_values", audio.value()}};
  if (declares(encoder_input_names_, "attention_mask")) encoder_inputs.push_back({"attention_mask", mask.value()});
  auto encoded = run_session(encoder_, encoder_inputs);
  if (!encoded) return encoded.error();
  auto hidden = encoded.value().take("last_hidden_state", "Missing output: last_hidden_state");
  if (!hidden) return hidden.error();

  const std::vector<CacheSlot> slots = cache_slots();
  const std::array<std::int64_t, 4> empty_shape{0, kMoonshineHeads, 1, kMoonshineHeadSize};
  std::vector<Ort::Value> cache;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    auto empty = float_tensor({}, empty_shape);
    if (!empty) return empty.error();
    cache.push_back(std::move(empty).value());
  }

  std::vector<std::int64_t> ids{kMoonshineStartId};
  GreedyDecoder greedy(kMoonshineEndId, kMaxRepeats);
  const bool with_mask = declares(decoder_input_names_, "encoder_attention_mask");
  for (std::uint32_t step = 0; step < max_length; ++step) {
    const std::array<std::int64_t, 2> id_shape{1, 1};
    const std::array<std::int64_t, 1> flag_shape{1};
    auto input_id = int64_tensor(std::span(&ids.back(), 1), id_shape);
    if (!input_id) return input_id.error();
    const std::array<bool, 1> use_cache{step != 0};
    auto use_cache_branch = bool_tensor(use_cache, flag_shape);
    if (!use_cache_branch) return use_cache_branch.error();
    std::vector<RunInput> inputs{{"input_ids", input_id.value()},
                                 {"encoder_hidden_states", hidden.value()},
                                 {"use_cache_branch", use_cache_branch.value()}};
    if (with_mask) inputs.push_back({"encoder_attention_mask", mask.value()});
    for (std::size_t i = 0; i < slots.size(); ++i) inputs.push_back({slots[i].input.c_str(), cache[i]});
    auto outputs = run_session(decoder_, inputs);
    if (!outputs) return outputs.error();
    const Ort::Value* logits = outputs.value().find("logits");
    if (logits == nullptr) return WrapError::inference("Missing output: logits");
    auto scores = last_scores(*logits);
    if (!scores) return scores.error();
    const auto token = greedy.greedy_step(scores.value());
    if (!token) break;
    ids.push_back(*token);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].encoder && step != 0) continue;
      Ort::Value* present = outputs.value().find(slots[i].output);
      if (present == nullptr || !*present) continue;
      if (auto checked = float_view(*present); !checked) return checked.error();
      cache[i] = std::move(*present);
    }
  }
  return ids;
}

}  // namespace quorvel::onnx
