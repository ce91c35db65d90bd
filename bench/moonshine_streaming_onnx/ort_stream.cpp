#include "ort_stream.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "models/moonshine_streaming/moonshine_streaming_decode.h"
#include "models/moonshine_streaming/moonshine_streaming_stream_geometry.h"
#include "ort_peer.h"
#include "peer_figures.h"
#include "stream_decode_rules.h"

namespace zelcor::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kSampleBuffer = 79;
constexpr int64_t kConvHistory = 4;
constexpr int64_t kLeftContextPerLayer = 16;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Ort::MemoryInfo cpu_memory() { return Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault); }

template <class T>
Ort::Value tensor(T* data, size_t count, const std::vector<int64_t>& shape) {
  return Ort::Value::CreateTensor<T>(cpu_memory(), data, count, shape.data(), shape.size());
}

std::vector<Ort::Value> run_graph(Ort::Session& session, const std::vector<const char*>& in_names,
                            std::vector<Ort::Value>& in, const std::vector<const char*>& out_names) {
  return session.Run(Ort::RunOptions{nullptr}, in_names.data(), in.data(), in.size(), out_names.data(),
                     out_names.size());
}

const float* floats(const Ort::Value& v) { return v.GetTensorData<float>(); }
int64_t dim(const Ort::Value& v, size_t i) { return v.GetTensorTypeAndShapeInfo().GetShape()[i]; }

}  // namespace

struct OrtStream::State {
  std::vector<float> sample_buffer;
  int64_t sample_len = 0;
  std::vector<float> conv1, conv2;
  int64_t frame_count = 0;
  std::vector<float> features;  // [frames, E]
  int64_t frames = 0;           // feature frames so far
  int64_t done = 0;             // frames with their cross keys and values
  std::vector<std::vector<float>> keys, values;  // per layer and head: [done, head_dim]
};

OrtStream::OrtStream(Ort::Env& env, const std::string& folder, bool int8, int threads,
                     const moonshine_streaming::MoonshineStreamingHParams& hp)
    : hp_(hp) {
  const std::string quantised = int8 ? ".int8.onnx" : ".onnx";
  // Graphs run once a chunk or a decode block their workers after a run; the decoder step spins.
  frontend_ = ort_session(env, folder + "/frontend.onnx", threads, false);
  encoder_ = ort_session(env, folder + "/encoder" + quantised, threads, false);
  adapter_ = ort_session(env, folder + "/adapter.onnx", threads, false);
  cross_kv_ = ort_session(env, folder + "/cross_kv" + quantised, threads, false);
  decoder_kv_ = ort_session(env, folder + "/decoder_kv" + quantised, threads);
  const moonshine_streaming::StreamGeometry geo =
      moonshine_streaming::stream_geometry(hp, moonshine_streaming::kDefaultDecodeIntervalMs);
  left_context_ = kLeftContextPerLayer * hp.dec_n_layers;
  right_ = geo.right;
  interval_ = geo.interval;
}

OrtStream::~OrtStream() = default;

void OrtStream::frontend(State& s, const float* samples, size_t n) const {
  const int64_t e = hp_.enc_d_model;
  std::vector<float> chunk(samples, samples + n);
  std::vector<Ort::Value> in;
  in.push_back(tensor(chunk.data(), chunk.size(), {1, static_cast<int64_t>(n)}));
  in.push_back(tensor(s.sample_buffer.data(), s.sample_buffer.size(), {1, kSampleBuffer}));
  in.push_back(tensor(&s.sample_len, 1, {1}));
  in.push_back(tensor(s.conv1.data(), s.conv1.size(), {1, e, kConvHistory}));
  in.push_back(tensor(s.conv2.data(), s.conv2.size(), {1, 2 * e, kConvHistory}));
  in.push_back(tensor(&s.frame_count, 1, {1}));
  const std::vector<Ort::Value> out =
      run_graph(*frontend_, {"audio_chunk", "sample_buffer", "sample_len", "conv1_buffer", "conv2_buffer", "frame_count"},
          in,
          {"features", "sample_buffer_out", "sample_len_out", "conv1_buffer_out", "conv2_buffer_out",
           "frame_count_out"});
  const int64_t fresh = dim(out[0], 1);
  s.features.insert(s.features.end(), floats(out[0]), floats(out[0]) + fresh * e);
  s.frames += fresh;
  std::copy_n(floats(out[1]), s.sample_buffer.size(), s.sample_buffer.begin());
  s.sample_len = *out[2].GetTensorData<int64_t>();
  std::copy_n(floats(out[3]), s.conv1.size(), s.conv1.begin());
  std::copy_n(floats(out[4]), s.conv2.size(), s.conv2.begin());
  s.frame_count = *out[5].GetTensorData<int64_t>();
}

void OrtStream::flush(State& s, int64_t first, int64_t end) const {
  const int64_t e = hp_.enc_d_model;
  const int64_t start = std::max<int64_t>(0, first - left_context_);
  std::vector<Ort::Value> in;
  in.push_back(tensor(s.features.data() + start * e, static_cast<size_t>((s.frames - start) * e),
                      {1, s.frames - start, e}));
  std::vector<Ort::Value> encoded = run_graph(*encoder_, {"features"}, in, {"encoded"});
  const int64_t fresh = end - first;
  std::vector<float> rows(floats(encoded[0]) + (first - start) * e, floats(encoded[0]) + (end - start) * e);
  int64_t position = first;
  in.clear();
  in.push_back(tensor(rows.data(), rows.size(), {1, fresh, e}));
  in.push_back(tensor(&position, 1, {1}));
  std::vector<Ort::Value> memory = run_graph(*adapter_, {"encoded", "pos_offset"}, in, {"memory"});
  in.clear();
  in.push_back(std::move(memory[0]));
  const std::vector<Ort::Value> cross = run_graph(*cross_kv_, {"memory"}, in, {"k_cross", "v_cross"});
  const size_t head_dim = static_cast<size_t>(hp_.dec_head_dim);
  const size_t per_head = static_cast<size_t>(fresh) * head_dim;
  for (size_t i = 0; i < s.keys.size(); ++i) {
    s.keys[i].insert(s.keys[i].end(), floats(cross[0]) + i * per_head, floats(cross[0]) + (i + 1) * per_head);
    s.values[i].insert(s.values[i].end(), floats(cross[1]) + i * per_head, floats(cross[1]) + (i + 1) * per_head);
  }
  s.done = end;
}

std::vector<int32_t> OrtStream::decode(const State& s) const {
  const int64_t layers = hp_.dec_n_layers, heads = hp_.dec_n_heads, head_dim = hp_.dec_head_dim;
  std::vector<float> keys, values;
  for (size_t i = 0; i < s.keys.size(); ++i) {
    keys.insert(keys.end(), s.keys[i].begin(), s.keys[i].end());
    values.insert(values.end(), s.values[i].begin(), s.values[i].end());
  }
  const std::vector<int64_t> cross_shape = {layers, 1, heads, s.done, head_dim};
  float none = 0;
  Ort::Value k_self = tensor(&none, 0, {layers, 1, heads, 0, head_dim});
  Ort::Value v_self = tensor(&none, 0, {layers, 1, heads, 0, head_dim});
  int64_t token = 0;
  const size_t vocab = static_cast<size_t>(hp_.vocab_size);
  const DecoderStep step = [&](int32_t previous, int32_t) {
    token = previous;
    std::vector<Ort::Value> in;
    in.push_back(tensor(&token, 1, {1, 1}));
    in.push_back(std::move(k_self));
    in.push_back(std::move(v_self));
    in.push_back(tensor(keys.data(), keys.size(), cross_shape));
    in.push_back(tensor(values.data(), values.size(), cross_shape));
    std::vector<Ort::Value> out = run_graph(*decoder_kv_, {"token", "k_self", "v_self", "out_k_cross", "out_v_cross"},
                                      in, {"out_k_self", "out_v_self", "logits"});
    k_self = std::move(out[0]);
    v_self = std::move(out[1]);
    const float* logits = floats(out[2]);
    return static_cast<int32_t>(std::max_element(logits, logits + vocab) - logits);
  };
  return greedy_decode(hp_.decoder_start_token_id, hp_.eos_token_id,
                       moonshine_streaming::decode_budget(hp_, static_cast<int32_t>(s.done)),
                       hp_.max_position_embeddings, step);
}

StreamRun OrtStream::run(const std::vector<float>& audio, size_t chunk, bool keep_keys) {
  StreamRun r;
  State s;
  const size_t e = static_cast<size_t>(hp_.enc_d_model);
  s.sample_buffer.assign(kSampleBuffer, 0.0f);
  s.conv1.assign(e * kConvHistory, 0.0f);
  s.conv2.assign(2 * e * kConvHistory, 0.0f);
  s.keys.assign(static_cast<size_t>(hp_.dec_n_layers * hp_.dec_n_heads), {});
  s.values = s.keys;
  int64_t decoded_at = 0;
  const double cpu_start = thread_cpu_ms();
  Clock::time_point end_of_speech;
  for (size_t at = 0; at < audio.size(); at += chunk) {
    const auto start = Clock::now();
    if (at + chunk >= audio.size()) end_of_speech = start;
    frontend(s, audio.data() + at, std::min(chunk, audio.size() - at));
    if (s.frames - right_ > s.done) flush(s, s.done, s.frames - right_);
    if (s.done - decoded_at >= interval_) {
      r.tokens = decode(s);
      decoded_at = s.done;
      ++r.decodes;
    }
    r.chunk_ms.push_back(ms_since(start));
  }
  // The last frame completed with zeros, as our stream pads it.
  if (s.sample_len > 0) {
    const std::vector<float> zeros(static_cast<size_t>(hp_.frame_len - s.sample_len), 0.0f);
    frontend(s, zeros.data(), zeros.size());
  }
  if (s.frames > s.done) flush(s, s.done, s.frames);
  if (s.done > 0 && (s.done > decoded_at || r.decodes == 0)) {
    r.tokens = decode(s);
    ++r.decodes;
  }
  r.final_ms = ms_since(end_of_speech);
  r.cpu_ms = thread_cpu_ms() - cpu_start;
  if (keep_keys)
    for (const std::vector<float>& k : s.keys) r.cross_keys.insert(r.cross_keys.end(), k.begin(), k.end());
  return r;
}

}  // namespace zelcor::bench
