#include "moonshine_streaming/streaming_model.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "decode/greedy_decoder.h"
#include "managers/transcription/run/family_token_text.h"
#include "moonshine_streaming/streaming_log.h"
#include "run/session_run.h"
#include "run/tensor_data.h"

namespace quorvel::onnx {

namespace {

constexpr std::int64_t kLeftContextPerLayer = 16;
constexpr float kTokensPerSecond = 6.5f;
constexpr std::uint32_t kMaxRepeats = 8;

std::size_t as_size(std::int64_t value) { return static_cast<std::size_t>(value); }

// The output `name` as floats with at least `rank` dimensions and `count` values.
WrapResult<TensorView<float>> floats_of(RunOutputs& outputs, const std::string& name, std::size_t rank,
                                        std::size_t count) {
  Ort::Value* value = outputs.find(name);
  if (value == nullptr || !*value) return WrapError::inference("Missing output: " + name);
  auto view = float_view(*value);
  if (!view) return WrapError::inference(fmt::format("{}: {}", name, view.error().detail));
  if (view.value().shape.size() < rank) {
    return WrapError::inference(fmt::format("{} has {} dimensions, expected at least {}", name,
                                            view.value().shape.size(), rank));
  }
  if (view.value().values.size() < count) {
    return WrapError::inference(
        fmt::format("{} holds {} values, expected at least {}", name, view.value().values.size(), count));
  }
  return view;
}

WrapResult<std::int64_t> first_integer(RunOutputs& outputs, const std::string& name) {
  Ort::Value* value = outputs.find(name);
  if (value == nullptr || !*value) return WrapError::inference("Missing output: " + name);
  auto view = int64_view(*value);
  if (!view) return WrapError::inference(fmt::format("{}: {}", name, view.error().detail));
  if (view.value().values.empty()) return WrapError::inference(fmt::format("{} holds no value", name));
  return view.value().values.front();
}

// `values` cut or zero-padded to `count`.
std::vector<float> fitted(std::span<const float> values, std::size_t count) {
  std::vector<float> out(count, 0.0f);
  std::copy_n(values.begin(), std::min(count, values.size()), out.begin());
  return out;
}

}  // namespace

struct MoonshineStreamingModel::State {
  std::vector<float> sample_buffer = std::vector<float>(kSampleBufferLength, 0.0f);
  std::int64_t sample_len = 0;
  std::vector<float> conv1_buffer;
  std::vector<float> conv2_buffer;
  std::int64_t frame_count = 0;
  std::vector<float> features;
  std::int64_t total_frames = 0;
  std::int64_t encoded_frames = 0;
  std::int64_t pos_offset = 0;
  std::vector<float> memory;
  std::int64_t memory_frames = 0;
  // The decoder's cross-attention inputs, made once for the memory they were computed from.
  Ort::Value k_cross{nullptr};
  Ort::Value v_cross{nullptr};
  bool cross_valid = false;
  std::vector<float> k_self;
  std::vector<float> v_self;
  std::int64_t cache_len = 0;
};

WrapResult<MoonshineStreamingModel> MoonshineStreamingModel::load(const std::filesystem::path& folder) {
  auto config = load_streaming_config(folder / "streaming_config.json");
  if (!config) return config.error();
  std::vector<OnnxSession> sessions;
  for (const char* name : {"frontend", "encoder", "adapter", "cross_kv", "decoder_kv"}) {
    auto session = load_component(folder, name, std::nullopt, 0);
    if (!session) return session.error();
    sessions.push_back(std::move(session).value());
  }
  auto tokens = load_tokenizer_bin(folder / "tokenizer.bin");
  if (!tokens) return tokens.error();
  kMoonshineStreamingLog.info("Loaded streaming model from {}", folder.string());
  return MoonshineStreamingModel(Components{std::move(sessions[0]), std::move(sessions[1]), std::move(sessions[2]),
                                            std::move(sessions[3]), std::move(sessions[4])},
                                 config.value(), std::move(tokens).value());
}

WrapResult<std::vector<std::int64_t>> MoonshineStreamingModel::transcribe(std::span<const float> samples) {
  State state;
  state.conv1_buffer.assign(as_size(config_.d_model_frontend * 4), 0.0f);
  state.conv2_buffer.assign(as_size(config_.c1 * 4), 0.0f);
  std::size_t at = 0;
  do {
    const std::size_t length = std::min(kFrontendChunk, samples.size() - at);
    if (auto ran = run_frontend(state, samples.subspan(at, length)); !ran) return ran.error();
    at += length;
  } while (at < samples.size());
  if (state.total_frames > state.encoded_frames) {
    if (auto ran = encode_and_adapt(state); !ran) return ran.error();
  }
  if (state.memory_frames == 0) return std::vector<std::int64_t>{};
  if (auto ran = compute_cross_kv(state); !ran) return ran.error();
  const float budget = std::ceil(static_cast<float>(samples.size()) / 16000.0f * kTokensPerSecond);
  const std::size_t max_tokens = std::min(as_size(config_.max_seq_len), static_cast<std::size_t>(budget));
  return decode_greedily(state, max_tokens);
}

WrapResult<bool> MoonshineStreamingModel::run_frontend(State& state, std::span<const float> chunk) {
  const std::array<std::int64_t, 2> chunk_shape{1, static_cast<std::int64_t>(chunk.size())};
  const std::array<std::int64_t, 2> buffer_shape{1, static_cast<std::int64_t>(kSampleBufferLength)};
  const std::array<std::int64_t, 1> scalar_shape{1};
  const std::array<std::int64_t, 3> conv1_shape{1, config_.d_model_frontend, 4};
  const std::array<std::int64_t, 3> conv2_shape{1, config_.c1, 4};
  const std::array<std::int64_t, 1> sample_len{state.sample_len};
  const std::array<std::int64_t, 1> frame_count{state.frame_count};
  auto audio = float_tensor(chunk, chunk_shape);
  if (!audio) return audio.error();
  auto buffer = float_tensor(state.sample_buffer, buffer_shape);
  if (!buffer) return buffer.error();
  auto length = int64_tensor(sample_len, scalar_shape);
  if (!length) return length.error();
  auto conv1 = float_tensor(state.conv1_buffer, conv1_shape);
  if (!conv1) return conv1.error();
  auto conv2 = float_tensor(state.conv2_buffer, conv2_shape);
  if (!conv2) return conv2.error();
  auto frames = int64_tensor(frame_count, scalar_shape);
  if (!frames) return frames.error();
  const std::array<RunInput, 6> inputs{RunInput{"audio_chunk", audio.value()},  RunInput{"sample_buffer", buffer.value()},
                                       RunInput{"sample_len", length.value()},  RunInput{"conv1_buffer", conv1.value()},
                                       RunInput{"conv2_buffer", conv2.value()}, RunInput{"frame_count", frames.value()}};
  auto outputs = run_session(components_.frontend, inputs);
  if (!outputs) return outputs.error();
  auto features = floats_of(outputs.value(), "features", 3, 0);
  if (!features) return features.error();
  const std::int64_t new_frames = features.value().shape[1];
  if (new_frames > 0) {
    const std::size_t count = as_size(new_frames * features.value().shape[2]);
    if (features.value().values.size() < count) return WrapError::inference("features holds fewer values than its frames");
    state.features.insert(state.features.end(), features.value().values.begin(),
                          features.value().values.begin() + static_cast<std::ptrdiff_t>(count));
    state.total_frames += new_frames;
  }
  auto buffer_out = floats_of(outputs.value(), "sample_buffer_out", 0, kSampleBufferLength);
  if (!buffer_out) return buffer_out.error();
  state.sample_buffer = fitted(buffer_out.value().values, kSampleBufferLength);
  auto length_out = first_integer(outputs.value(), "sample_len_out");
  if (!length_out) return length_out.error();
  state.sample_len = length_out.value();
  auto conv1_out = floats_of(outputs.value(), "conv1_buffer_out", 0, 0);
  if (!conv1_out) return conv1_out.error();
  state.conv1_buffer = fitted(conv1_out.value().values, state.conv1_buffer.size());
  auto conv2_out = floats_of(outputs.value(), "conv2_buffer_out", 0, 0);
  if (!conv2_out) return conv2_out.error();
  state.conv2_buffer = fitted(conv2_out.value().values, state.conv2_buffer.size());
  auto frames_out = first_integer(outputs.value(), "frame_count_out");
  if (!frames_out) return frames_out.error();
  state.frame_count = frames_out.value();
  return true;
}

WrapResult<bool> MoonshineStreamingModel::encode_and_adapt(State& state) {
  const std::int64_t width = config_.encoder_dim;
  const std::int64_t fresh = state.total_frames - state.encoded_frames;
  const std::int64_t start = std::max<std::int64_t>(0, state.encoded_frames - kLeftContextPerLayer * config_.depth);
  const std::int64_t offset = state.encoded_frames - start;
  const std::size_t window = as_size((state.total_frames - start) * width);
  if (state.features.size() < as_size(state.total_frames * width)) {
    return WrapError::inference(fmt::format("features hold {} values, {} frames of {} need more",
                                            state.features.size(), state.total_frames, width));
  }
  const std::array<std::int64_t, 3> window_shape{1, state.total_frames - start, width};
  auto features =
      float_tensor(std::span<const float>(state.features).subspan(as_size(start * width), window), window_shape);
  if (!features) return features.error();
  const std::array<RunInput, 1> encoder_inputs{RunInput{"features", features.value()}};
  auto encoded_outputs = run_session(components_.encoder, encoder_inputs);
  if (!encoded_outputs) return encoded_outputs.error();
  auto encoded = floats_of(encoded_outputs.value(), "encoded", 2, 0);
  if (!encoded) return encoded.error();
  const std::int64_t t_out = encoded.value().shape[1];
  if (t_out < offset + fresh) {
    return WrapError::inference(
        fmt::format("Encoder window misaligned: start={}, new_frames={}, total={}", offset, fresh, t_out));
  }
  const std::size_t rows = as_size(fresh * width);
  if (encoded.value().values.size() < as_size((offset + fresh) * width)) {
    return WrapError::inference("encoded holds fewer values than its frames");
  }
  const std::array<std::int64_t, 3> rows_shape{1, fresh, width};
  auto fresh_rows = float_tensor(encoded.value().values.subspan(as_size(offset * width), rows), rows_shape);
  if (!fresh_rows) return fresh_rows.error();
  const std::array<std::int64_t, 1> scalar_shape{1};
  const std::array<std::int64_t, 1> position{state.pos_offset};
  auto pos_offset = int64_tensor(position, scalar_shape);
  if (!pos_offset) return pos_offset.error();
  const std::array<RunInput, 2> adapter_inputs{RunInput{"encoded", fresh_rows.value()},
                                               RunInput{"pos_offset", pos_offset.value()}};
  auto adapted = run_session(components_.adapter, adapter_inputs);
  if (!adapted) return adapted.error();
  const std::size_t memory_count = as_size(fresh * config_.decoder_dim);
  auto memory = floats_of(adapted.value(), "memory", 0, memory_count);
  if (!memory) return memory.error();
  state.memory.insert(state.memory.end(), memory.value().values.begin(),
                      memory.value().values.begin() + static_cast<std::ptrdiff_t>(memory_count));
  state.memory_frames += fresh;
  state.cross_valid = false;
  state.encoded_frames = state.total_frames;
  state.pos_offset += fresh;
  return true;
}

WrapResult<bool> MoonshineStreamingModel::compute_cross_kv(State& state) {
  if (state.memory_frames == 0) return WrapError::inference("Memory is empty, cannot compute cross K/V");
  const std::array<std::int64_t, 3> memory_shape{1, state.memory_frames, config_.decoder_dim};
  auto memory = float_tensor(state.memory, memory_shape);
  if (!memory) return memory.error();
  const std::array<RunInput, 1> inputs{RunInput{"memory", memory.value()}};
  auto outputs = run_session(components_.cross_kv, inputs);
  if (!outputs) return outputs.error();
  auto keys = floats_of(outputs.value(), "k_cross", 4, 0);
  if (!keys) return keys.error();
  const std::int64_t cross_len = keys.value().shape[3];
  const std::size_t count = as_size(config_.depth * config_.nheads * cross_len * config_.head_dim);
  keys = floats_of(outputs.value(), "k_cross", 4, count);
  if (!keys) return keys.error();
  auto values = floats_of(outputs.value(), "v_cross", 0, count);
  if (!values) return values.error();
  const std::array<std::int64_t, 5> cross_shape{config_.depth, 1, config_.nheads, cross_len, config_.head_dim};
  auto k_cross = float_tensor(keys.value().values.first(count), cross_shape);
  if (!k_cross) return k_cross.error();
  auto v_cross = float_tensor(values.value().values.first(count), cross_shape);
  if (!v_cross) return v_cross.error();
  state.k_cross = std::move(k_cross).value();
  state.v_cross = std::move(v_cross).value();
  state.cross_valid = true;
  return true;
}

WrapResult<std::vector<std::int64_t>> MoonshineStreamingModel::decode_greedily(State& state, std::size_t max_tokens) {
  GreedyDecoder greedy(config_.eos_id, kMaxRepeats);
  std::vector<std::int64_t> ids;
  std::int64_t current = config_.bos_id;
  for (std::size_t step = 0; step < max_tokens; ++step) {
    if (!state.cross_valid) {
      if (auto ran = compute_cross_kv(state); !ran) return ran.error();
    }
    const std::size_t cache_count = as_size(state.cache_len * config_.depth * config_.nheads * config_.head_dim);
    state.k_self.resize(cache_count, 0.0f);
    state.v_self.resize(cache_count, 0.0f);
    const std::array<std::int64_t, 5> self_shape{config_.depth, 1, config_.nheads, state.cache_len, config_.head_dim};
    const std::array<std::int64_t, 2> token_shape{1, 1};
    const std::array<std::int64_t, 1> token_value{current};
    auto token = int64_tensor(token_value, token_shape);
    if (!token) return token.error();
    auto k_self = float_tensor(state.k_self, self_shape);
    if (!k_self) return k_self.error();
    auto v_self = float_tensor(state.v_self, self_shape);
    if (!v_self) return v_self.error();
    const std::array<RunInput, 5> inputs{RunInput{"token", token.value()}, RunInput{"k_self", k_self.value()},
                                         RunInput{"v_self", v_self.value()}, RunInput{"out_k_cross", state.k_cross},
                                         RunInput{"out_v_cross", state.v_cross}};
    auto outputs = run_session(components_.decoder_kv, inputs);
    if (!outputs) return outputs.error();
    auto keys = floats_of(outputs.value(), "out_k_self", 4, 0);
    if (!keys) return keys.error();
    const std::int64_t new_len = keys.value().shape[3];
    const std::size_t count = as_size(config_.depth * config_.nheads * new_len * config_.head_dim);
    keys = floats_of(outputs.value(), "out_k_self", 4, count);
    if (!keys) return keys.error();
    auto values = floats_of(outputs.value(), "out_v_self", 0, count);
    if (!values) return values.error();
    state.k_self.assign(keys.value().values.begin(), keys.value().values.begin() + static_cast<std::ptrdiff_t>(count));
    state.v_self.assign(values.value().values.begin(),
                        values.value().values.begin() + static_cast<std::ptrdiff_t>(count));
    state.cache_len = new_len;
    auto logits = floats_of(outputs.value(), "logits", 0, as_size(config_.vocab_size));
    if (!logits) return logits.error();
    const auto token_id = greedy.greedy_step(logits.value().values.first(as_size(config_.vocab_size)));
    if (!token_id) break;
    ids.push_back(*token_id);
    current = *token_id;
  }
  return ids;
}

std::string MoonshineStreamingModel::decode(std::span<const std::int64_t> ids) const {
  return managers::transcription::moonshine_streaming_text(ids, tokens_);
}

}  // namespace quorvel::onnx
