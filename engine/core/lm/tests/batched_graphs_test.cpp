// The batched prefill and step graphs against the single-sequence graphs over the same weights:
// every sequence's logits agree, with neutral and with non-neutral embedding and logits scales.
#include "core/lm/batched_graphs.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/lm/decoder_weights.h"
#include "core/lm/graph_ctx.h"
#include "core/lm/kv_cache.h"
#include "core/lm/single_sequence_graphs.h"
#include "decoder_test_support.h"

namespace zelcor::lm_test {
namespace {

constexpr int32_t kGraphVocab = 12;
constexpr int32_t kHidden = 16;
constexpr int32_t kCacheRows = 16;

// One sequence's prompt: ids with n_audio placeholders after `prefix` ids, and its audio rows.
struct SeqPrompt {
  std::vector<int32_t> ids;
  int32_t prefix = 0;
  int32_t n_audio = 0;
  std::vector<float> audio;  // n_audio rows of kHidden
  int32_t step_token = 0;    // fed to the step after the prompt
};

// The Decoder's layers with an embedding, an output norm and an untied head on the CPU backend.
class GraphDecoder {
 public:
  explicit GraphDecoder(uint32_t seed) : decoder_(GGML_TYPE_F32, 0, kCacheRows, 2, seed) {
    std::mt19937 rng(seed + 1);
    tables_.ctx = ggml_init({3 * ggml_tensor_overhead(), nullptr, true});
    weights_.token_embd = ggml_new_tensor_2d(tables_.ctx, GGML_TYPE_F32, kHidden, kGraphVocab);
    weights_.output_norm = ggml_new_tensor_1d(tables_.ctx, GGML_TYPE_F32, kHidden);
    weights_.output = ggml_new_tensor_2d(tables_.ctx, GGML_TYPE_F32, kHidden, kGraphVocab);
    tables_.buffer = ggml_backend_alloc_ctx_tensors(tables_.ctx, decoder_.backend());
    for (ggml_tensor* t : {weights_.token_embd, weights_.output_norm, weights_.output}) {
      std::vector<float> v = random_values(rng, static_cast<size_t>(ggml_nelements(t)), 1.0f);
      if (t == weights_.output_norm)
        for (float& e : v) e += 1.0f;
      ggml_backend_tensor_set(t, v.data(), 0, ggml_nbytes(t));
    }
    for (const CausalLmLayer& l : decoder_.layers()) {
      DecoderLayerWeights w;
      w.attn_norm = l.attn_norm;
      w.ffn_norm = l.ffn_norm;
      w.wq = l.wq;
      w.wk = l.wk;
      w.wv = l.wv;
      w.wo = l.wo;
      w.q_norm = l.q_norm;
      w.k_norm = l.k_norm;
      w.gate_up = l.w_gate_up;
      w.down = l.w_down;
      weights_.layers.push_back(w);
    }
    if (!causal_lm::kv_init(single_, decoder_.backend(), kCacheRows, decoder_.dims().hp.head_dim,
                            decoder_.dims().hp.n_head_kv, static_cast<int32_t>(decoder_.dims().n_layer), 0))
      throw std::runtime_error("cache");
  }
  ~GraphDecoder() {
    single_.release();
    tables_.release();
  }

  const DecoderWeights& weights() const { return weights_; }
  KvCache& batched_cache() { return decoder_.cache(); }
  KvCache& single_cache() { return single_; }
  CausalLmHparams hparams() const { return decoder_.dims().hp; }

  // Allocates `graph` in a fresh allocator, runs `fill` on its inputs, computes it and returns the
  // values of `out`.
  std::vector<float> compute(ggml_cgraph* graph, ggml_tensor* out, const std::function<void()>& fill) {
    ggml_gallocr_t allocator = ggml_gallocr_new(ggml_backend_get_default_buffer_type(decoder_.backend()));
    if (!ggml_gallocr_alloc_graph(allocator, graph)) throw std::runtime_error("alloc");
    fill();
    if (ggml_backend_graph_compute(decoder_.backend(), graph) != GGML_STATUS_SUCCESS)
      throw std::runtime_error("compute");
    std::vector<float> values(static_cast<size_t>(ggml_nelements(out)));
    ggml_backend_tensor_get(out, values.data(), 0, ggml_nbytes(out));
    ggml_gallocr_free(allocator);
    return values;
  }

 private:
  Decoder decoder_;
  GraphCtx tables_;
  DecoderWeights weights_;
  KvCache single_;
};

// A no-alloc context large enough for one decoder graph.
struct GraphContext {
  GraphContext()
      : ctx(ggml_init(
            {16384 * ggml_tensor_overhead() + ggml_graph_overhead_custom(16384, false), nullptr, true})) {}
  ~GraphContext() { ggml_free(ctx); }
  ggml_context* ctx;
};

template <typename T>
void set_input(ggml_tensor* t, const std::vector<T>& values) {
  ASSERT_EQ(values.size() * sizeof(T), ggml_nbytes(t));
  ggml_backend_tensor_set(t, values.data(), 0, ggml_nbytes(t));
}

std::vector<uint16_t> step_mask(int32_t rows, int32_t position) {
  std::vector<uint16_t> mask(static_cast<size_t>(rows));
  for (int32_t c = 0; c < rows; ++c)
    mask[static_cast<size_t>(c)] = ggml_fp32_to_fp16(c <= position ? 0.0f : -INFINITY);
  return mask;
}

// The prefill's and the step's logits of one sequence through the single-sequence graphs.
std::pair<std::vector<float>, std::vector<float>> single_logits(GraphDecoder& d, const CausalLmHparams& hp,
                                                                const SeqPrompt& p) {
  const int32_t t = static_cast<int32_t>(p.ids.size());
  const PrefillShape shape{t, p.n_audio, p.prefix, t - p.prefix - p.n_audio};
  GraphContext prefill_ctx;
  const PrefillGraph g =
      build_prefill_graph(prefill_ctx.ctx, d.weights(), hp, d.single_cache(), shape, true, true, "test");
  if (g.graph == nullptr) throw std::runtime_error("single prefill");
  std::vector<int32_t> positions(static_cast<size_t>(t));
  std::iota(positions.begin(), positions.end(), 0);
  std::vector<float> prefill = d.compute(g.graph, g.logits, [&] {
    set_input(g.input_ids, p.ids);
    set_input(g.audio, p.audio);
    set_input(g.positions, positions);
    set_input(g.mask, causal_mask(t, t, 0));
  });
  GraphContext step_ctx;
  const StepGraph s =
      build_step_graph(step_ctx.ctx, d.weights(), hp, d.single_cache(), kCacheRows, true, "test");
  if (s.graph == nullptr) throw std::runtime_error("single step");
  std::vector<float> step = d.compute(s.graph, s.logits, [&] {
    set_input(s.input_id, std::vector<int32_t>{p.step_token});
    set_input(s.position, std::vector<int32_t>{t});
    set_input(s.kv_idx, std::vector<int64_t>{t});
    set_input(s.mask, step_mask(kCacheRows, t));
  });
  return {prefill, step};
}

// The prefill's and the step's logits of every sequence through the batched graphs, [vocab, n].
std::pair<std::vector<float>, std::vector<float>> batched_logits(GraphDecoder& d, const CausalLmHparams& hp,
                                                                 const std::vector<SeqPrompt>& prompts) {
  const int32_t n = static_cast<int32_t>(prompts.size());
  int32_t t = 0;
  for (const SeqPrompt& p : prompts) t = std::max(t, static_cast<int32_t>(p.ids.size()));
  const size_t rows = static_cast<size_t>(t) * static_cast<size_t>(n);
  std::vector<int32_t> ids(rows, 0), positions(rows), last;
  std::vector<int64_t> kv_idx(rows);
  std::vector<float> audio(rows * kHidden, 0.0f), keep(rows, 1.0f);
  std::vector<uint16_t> mask;
  for (int32_t b = 0; b < n; ++b) {
    const SeqPrompt& p = prompts[static_cast<size_t>(b)];
    const size_t base = static_cast<size_t>(b) * static_cast<size_t>(t);
    std::copy(p.ids.begin(), p.ids.end(), ids.begin() + static_cast<ptrdiff_t>(base));
    for (int32_t i = 0; i < t; ++i) positions[base + i] = i, kv_idx[base + i] = i;
    for (int32_t a = 0; a < p.n_audio; ++a) {
      const size_t row = base + static_cast<size_t>(p.prefix + a);
      std::copy_n(p.audio.begin() + a * kHidden, kHidden,
                  audio.begin() + static_cast<ptrdiff_t>(row * kHidden));
      keep[row] = 0.0f;
    }
    last.push_back(static_cast<int32_t>(p.ids.size()) - 1);
    const std::vector<uint16_t> causal = causal_mask(t, t, 0);
    mask.insert(mask.end(), causal.begin(), causal.end());
  }
  GraphContext prefill_ctx;
  const BatchedPrefillGraph g =
      build_batched_prefill_graph(prefill_ctx.ctx, d.weights(), hp, d.batched_cache(), t, n, true, "test");
  if (g.graph == nullptr) throw std::runtime_error("batched prefill");
  std::vector<float> prefill = d.compute(g.graph, g.logits, [&] {
    set_input(g.input_ids, ids);
    set_input(g.audio_dense, audio);
    set_input(g.keep_mask, keep);
    set_input(g.positions, positions);
    set_input(g.mask, mask);
    set_input(g.kv_idx, kv_idx);
    set_input(g.last_idx, last);
  });
  std::vector<int32_t> tokens, step_positions;
  std::vector<int64_t> step_rows;
  std::vector<uint16_t> step_masks;
  for (const SeqPrompt& p : prompts) {
    const int32_t position = static_cast<int32_t>(p.ids.size());
    tokens.push_back(p.step_token);
    step_positions.push_back(position);
    step_rows.push_back(position);
    const std::vector<uint16_t> m = step_mask(kCacheRows, position);
    step_masks.insert(step_masks.end(), m.begin(), m.end());
  }
  GraphContext step_ctx;
  const BatchedStepGraph s =
      build_batched_step_graph(step_ctx.ctx, d.weights(), hp, d.batched_cache(), kCacheRows, n, true, "test");
  if (s.graph == nullptr) throw std::runtime_error("batched step");
  std::vector<float> step = d.compute(s.graph, s.logits, [&] {
    set_input(s.tokens, tokens);
    set_input(s.positions, step_positions);
    set_input(s.cache_index, step_rows);
    set_input(s.mask, step_masks);
  });
  return {prefill, step};
}

double worst_difference(const std::vector<float>& got, const std::vector<float>& want) {
  if (got.size() != want.size()) return INFINITY;
  double worst = 0;
  for (size_t i = 0; i < got.size(); ++i)
    worst = std::max(
        worst, std::abs(static_cast<double>(got[i]) - want[i]) / std::max(1.0, std::abs(double{want[i]})));
  return worst;
}

TEST(BatchedGraphs, EverySequencesLogitsEqualItsSingleSequenceGraphsUnderEitherScale) {
  std::mt19937 rng(17);
  // Prompts of different lengths, their audio at different places: the shorter one is padded.
  const std::vector<SeqPrompt> prompts{
      {{3, 0, 0, 5, 9, 2}, 1, 2, random_values(rng, 2 * kHidden, 1.0f), 4},
      {{7, 1, 0, 0, 0}, 2, 3, random_values(rng, 3 * kHidden, 1.0f), 10},
  };
  struct Scales {
    float embedding, logits;
  };
  for (const Scales& sc : {Scales{1.0f, 1.0f}, Scales{2.5f, 0.25f}}) {
    SCOPED_TRACE(testing::Message() << "embedding " << sc.embedding << " logits " << sc.logits);
    GraphDecoder d(23);
    CausalLmHparams hp = d.hparams();
    hp.embedding_scale = sc.embedding;
    hp.logits_scale = sc.logits;
    const auto [prefill, step] = batched_logits(d, hp, prompts);
    for (size_t b = 0; b < prompts.size(); ++b) {
      const auto [want_prefill, want_step] = single_logits(d, hp, prompts[b]);
      const auto column = [&](const std::vector<float>& all) {
        return std::vector<float>(all.begin() + static_cast<ptrdiff_t>(b * kGraphVocab),
                                  all.begin() + static_cast<ptrdiff_t>((b + 1) * kGraphVocab));
      };
      EXPECT_LT(worst_difference(column(prefill), want_prefill), 1e-4) << "prefill, sequence " << b;
      EXPECT_LT(worst_difference(column(step), want_step), 1e-4) << "step, sequence " << b;
    }
  }
}

}  // namespace
}  // namespace zelcor::lm_test
