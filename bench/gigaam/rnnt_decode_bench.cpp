// The GigaAM transducer greedy decode alone, at the dimensions of the released models (encoder
// width 768, LSTM predictor 320, joint 320, 1025 classes), on seeded random host weights and
// encoder rows: 250 frames (10 s of audio) and 750 frames (30 s), at 1 and 4 threads.
// Three regimes set by the blank's output bias: "speech" emits about one token every four frames
// (runs of blank frames between tokens), "busy" reaches the limit of symbols at every frame, and
// "blank" emits nothing (the encoder projection and the joint scans alone).
// The counter "tokens_per_frame" shows which regime a run was in.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "models/gigaam/decode/gigaam_decode.h"
#include "testkit/gguf_fixture.h"

namespace {

using zelcor::gigaam::GigaamDecoded;
using zelcor::gigaam::GigaamHeadDims;
using zelcor::gigaam::GigaamHostDecoder;
using zelcor::testkit::seeded_values;

constexpr int32_t kDModel = 768;
constexpr int32_t kHidden = 320;
constexpr int32_t kJoint = 320;
constexpr int32_t kClasses = 1025;

// Uniform weights in the range of PyTorch's default initialisation for a layer of `fan_in` inputs.
std::vector<float> layer_weights(uint64_t seed, size_t count, int32_t fan_in) {
  return seeded_values(seed, count, 1.0f / std::sqrt(static_cast<float>(fan_in)));
}

struct Head {
  GigaamHeadDims dims;
  GigaamHostDecoder host;
};

Head released_head(float blank_bias) {
  Head head;
  head.dims.head_kind = zelcor::gigaam::kGigaamHeadRnnt;
  head.dims.d_model = kDModel;
  head.dims.pred_hidden = kHidden;
  head.dims.pred_n_layers = 1;
  head.dims.joint_hidden = kJoint;
  head.dims.joint_num_classes = kClasses;
  const size_t d = kDModel;
  const size_t h = kHidden;
  const size_t j = kJoint;
  const size_t v = kClasses;
  GigaamHostDecoder& host = head.host;
  host.pred_embed = seeded_values(1, v * h, 1.0f);
  host.lstm.resize(1);
  host.lstm[0].wx = layer_weights(2, 4 * h * h, kHidden);
  host.lstm[0].wh = layer_weights(3, 4 * h * h, kHidden);
  host.lstm[0].bias = layer_weights(4, 4 * h, kHidden);
  host.joint_enc_w = layer_weights(5, j * d, kDModel);
  host.joint_enc_b = layer_weights(6, j, kDModel);
  host.joint_pred_w = layer_weights(7, j * h, kHidden);
  host.joint_pred_b = layer_weights(8, j, kHidden);
  host.joint_out_w = layer_weights(9, v * j, kJoint);
  host.joint_out_b = layer_weights(10, v, kJoint);
  host.joint_out_b.back() += blank_bias;
  zelcor::gigaam::fill_gigaam_embed_gates(host, head.dims);
  zelcor::gigaam::fill_gigaam_joint_out_transposed(host, head.dims);
  return head;
}

void BM_GigaamRnntDecode(benchmark::State& state, float blank_bias) {
  const auto frames = static_cast<int32_t>(state.range(0));
  const auto threads = static_cast<int32_t>(state.range(1));
  const Head head = released_head(blank_bias);
  const std::vector<float> rows = seeded_values(11, static_cast<size_t>(frames) * kDModel, 1.0f);
  GigaamDecoded out;
  for (auto _ : state) {
    if (zelcor::gigaam::decode_gigaam_rnnt(head.host, head.dims, rows.data(), frames,
                                           zelcor::gigaam::kGigaamMaxSymbolsPerFrame, threads, out) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.ids.data());
  }
  state.counters["tokens_per_frame"] = static_cast<double>(out.ids.size()) / frames;
}

void frames_and_threads(benchmark::internal::Benchmark* b) {
  b->ArgNames({"frames", "threads"});
  for (const int64_t frames : {250, 750}) {
    for (const int64_t threads : {1, 4}) b->Args({frames, threads});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_GigaamRnntDecode, speech, 0.85f)->Apply(frames_and_threads);
BENCHMARK_CAPTURE(BM_GigaamRnntDecode, busy, 0.0f)->Apply(frames_and_threads);
BENCHMARK_CAPTURE(BM_GigaamRnntDecode, blank, 5.0f)->Apply(frames_and_threads);

}  // namespace
