#include "core/batch/batched_decode.h"

#include <ggml-backend.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include <ggml-alloc.h>
#include "core/lm/decoder_block.h"
#include "core/lm/gate_up_packing.h"
#include "core/lm/graph_ctx.h"
#include "core/model/session.h"
#include "decoder_test_support.h"
#include "zelcor.h"

namespace zelcor::lm_test {
namespace {

constexpr int32_t kVocab = 10;
constexpr int32_t kSeqs = 2;

class BatchedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log_lines.clear();
    zelcor_log_set(&record_log_line, nullptr);
  }
  void TearDown() override {
    zelcor_log_set(nullptr, nullptr);
    if (sched_ != nullptr) ggml_backend_sched_free(sched_);
    tables_.release();
  }

  // Embedding and output tables of a tiny LM around the decoder blocks; `favour` >= 0 adds a large
  // bias to that token's logit.
  void make_tables(int32_t favour) {
    std::mt19937 rng(5);
    embedding_ = random_values(rng, 16 * kVocab, 1.0f);
    output_ = random_values(rng, 16 * kVocab, 1.0f);
    bias_.assign(kVocab, 0.0f);
    if (favour >= 0) bias_[favour] = 1000.0f;
  }

  // The batched step graph over the decoder's cache (max_n_kv positions per sequence).
  BatchedStepGraph build_step(int32_t max_n_kv) {
    decoder_.begin();
    ggml_context* ctx = decoder_.ctx();
    BatchedStepGraph g;
    g.graph = decoder_.graph();
    g.tokens = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, kSeqs);
    g.positions = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, kSeqs);
    g.cache_index = ggml_new_tensor_2d(ctx, GGML_TYPE_I64, 1, kSeqs);
    g.mask = ggml_new_tensor_4d(ctx, GGML_TYPE_F16, max_n_kv, 1, 1, kSeqs);
    for (ggml_tensor* t : {g.tokens, g.positions, g.cache_index, g.mask}) ggml_set_input(t);
    // The tables live in their own buffer: the scheduler may reuse input memory within a step.
    tables_.release();
    tables_.ctx = ggml_init({3 * ggml_tensor_overhead(), nullptr, true});
    ggml_tensor* emb = ggml_new_tensor_2d(tables_.ctx, GGML_TYPE_F32, 16, kVocab);
    ggml_tensor* out_w = ggml_new_tensor_2d(tables_.ctx, GGML_TYPE_F32, 16, kVocab);
    ggml_tensor* bias = ggml_new_tensor_1d(tables_.ctx, GGML_TYPE_F32, kVocab);
    tables_.buffer = ggml_backend_alloc_ctx_tensors(tables_.ctx, decoder_.backend());
    ggml_backend_tensor_set(emb, embedding_.data(), 0, ggml_nbytes(emb));
    ggml_backend_tensor_set(out_w, output_.data(), 0, ggml_nbytes(out_w));
    ggml_backend_tensor_set(bias, bias_.data(), 0, ggml_nbytes(bias));
    ggml_tensor* x = ggml_get_rows(ctx, emb, g.tokens);
    for (int il = 0; il < 2; ++il) {
      x = causal_lm::block_step_batched(ctx, g.graph, x, decoder_.layers()[il], decoder_.dims().hp,
                                        decoder_.cache(), il, g.mask, g.positions, g.cache_index, true);
    }
    g.next_tokens = ggml_argmax(ctx, ggml_add(ctx, ggml_mul_mat(ctx, out_w, x), bias));
    ggml_set_output(g.next_tokens);
    ggml_build_forward_expand(g.graph, g.next_tokens);
    ggml_backend_t backend = decoder_.backend();
    sched_ = ggml_backend_sched_new(&backend, nullptr, 1, 4096, false, true);
    EXPECT_TRUE(ggml_backend_sched_alloc_graph(sched_, g.graph));
    return g;
  }

  // Greedy decoding of one sequence by the reference, from `first` at position 0, n tokens.
  std::vector<int32_t> reference_greedy(int32_t first, int n) const {
    std::vector<int32_t> history{first}, produced;
    for (int i = 0; i < n; ++i) {
      std::vector<Vec> x;
      for (int32_t t : history)
        x.emplace_back(embedding_.begin() + t * 16, embedding_.begin() + (t + 1) * 16);
      std::vector<int32_t> positions(history.size());
      std::iota(positions.begin(), positions.end(), 0);
      const Vec h = reference_decode(decoder_.reference_layers(), decoder_.dims(), x, positions).back();
      int32_t best = 0;
      double best_logit = -1e300;
      for (int32_t v = 0; v < kVocab; ++v) {
        double logit = bias_[v];
        for (int i2 = 0; i2 < 16; ++i2) logit += output_[v * 16 + i2] * h[i2];
        if (logit > best_logit) best_logit = logit, best = v;
      }
      produced.push_back(best);
      history.push_back(best);
    }
    return produced;
  }

  Decoder decoder_{GGML_TYPE_F32, 0, 80, kSeqs, 21};
  ggml_backend_sched_t sched_ = nullptr;
  GraphCtx tables_;
  std::vector<float> embedding_, output_, bias_;
};

TEST_F(BatchedTest, BatchedDecodingEqualsPerSequenceDecodingAndStopsAtLimits) {
  make_tables(-1);
  struct Case {
    int32_t max_n_kv, max_tokens;
    size_t expected_length;
  };
  for (const Case& c : {Case{8, 4, 4}, Case{5, 100, 5}}) {
    const BatchedStepGraph step = build_step(c.max_n_kv);
    std::vector<std::vector<int32_t>> outputs(kSeqs);
    std::vector<uint8_t> reasons;
    BatchedDecodeTimings timings;
    ASSERT_EQ(run_batched_decode_lm(nullptr, sched_, step, kSeqs, c.max_n_kv, 99, c.max_tokens,
                                    {{1, 0, true}, {2, 0, true}}, outputs, &timings, &reasons),
              ZELCOR_OK);
    EXPECT_EQ(timings.n_steps, static_cast<int64_t>(c.expected_length));
    EXPECT_EQ(reasons, (std::vector<uint8_t>{kDecodeCapped, kDecodeCapped}));
    EXPECT_EQ(outputs[0], reference_greedy(1, static_cast<int>(c.expected_length)));
    EXPECT_EQ(outputs[1], reference_greedy(2, static_cast<int>(c.expected_length)));
    ggml_backend_sched_free(sched_);
    sched_ = nullptr;
  }
}

// Sequences that start after what the cache already holds (a prompt, here the first three
// positions of an earlier decode) attend to it: the continuation is the reference's.
TEST_F(BatchedTest, ASequenceStartingLaterSeesThePositionsBeforeIt) {
  make_tables(-1);
  const std::vector<int32_t> greedy1 = reference_greedy(1, 6), greedy2 = reference_greedy(2, 6);
  const BatchedStepGraph step = build_step(16);
  std::vector<std::vector<int32_t>> outputs(kSeqs);
  ASSERT_EQ(run_batched_decode_lm(nullptr, sched_, step, kSeqs, 16, 99, 2, {{1, 0, true}, {2, 0, true}},
                                  outputs, nullptr, nullptr),
            ZELCOR_OK);
  ASSERT_EQ(outputs[0], std::vector<int32_t>(greedy1.begin(), greedy1.begin() + 2));
  ASSERT_EQ(run_batched_decode_lm(nullptr, sched_, step, kSeqs, 16, 99, 4,
                                  {{greedy1[1], 2, true}, {greedy2[1], 2, true}}, outputs, nullptr, nullptr),
            ZELCOR_OK);
  EXPECT_EQ(outputs[0], std::vector<int32_t>(greedy1.begin() + 2, greedy1.end()));
  EXPECT_EQ(outputs[1], std::vector<int32_t>(greedy2.begin() + 2, greedy2.end()));
}

TEST_F(BatchedTest, EndOfSequenceIsTheLastElement) {
  make_tables(-1);
  const std::vector<int32_t> greedy = reference_greedy(1, 6);
  const int32_t eos = greedy[2];
  const size_t first_eos = static_cast<size_t>(std::find(greedy.begin(), greedy.end(), eos) - greedy.begin());
  const BatchedStepGraph step = build_step(16);
  std::vector<std::vector<int32_t>> outputs(kSeqs);
  std::vector<uint8_t> reasons;
  ASSERT_EQ(run_batched_decode_lm(nullptr, sched_, step, kSeqs, 16, eos, 6, {{1, 0, true}, {0, 0, false}},
                                  outputs, nullptr, &reasons),
            ZELCOR_OK);
  EXPECT_EQ(outputs[0], std::vector<int32_t>(greedy.begin(), greedy.begin() + first_eos + 1));
  EXPECT_TRUE(outputs[1].empty());
  EXPECT_EQ(reasons, (std::vector<uint8_t>{kDecodeEndOfSequence, kDecodeEndOfSequence}));
}

TEST_F(BatchedTest, AllSequencesFinishedAtTheStartRunNoStep) {
  make_tables(-1);
  const BatchedStepGraph step = build_step(8);
  std::vector<std::vector<int32_t>> outputs(kSeqs);
  std::vector<uint8_t> reasons;
  BatchedDecodeTimings timings;
  ASSERT_EQ(run_batched_decode_lm(nullptr, sched_, step, kSeqs, 8, 4, 10, {{1, 0, false}, {4, 0, true}},
                                  outputs, &timings, &reasons),
            ZELCOR_OK);
  EXPECT_EQ(timings.n_steps, 0);
  EXPECT_TRUE(outputs[0].empty());
  EXPECT_TRUE(outputs[1].empty());
  EXPECT_EQ(reasons, (std::vector<uint8_t>{kDecodeEndOfSequence, kDecodeEndOfSequence}));
}

TEST_F(BatchedTest, RepeatedTokenIsARepetitionStop) {
  make_tables(3);
  const BatchedStepGraph step = build_step(72);
  std::vector<std::vector<int32_t>> outputs(kSeqs);
  std::vector<uint8_t> reasons;
  ASSERT_EQ(run_batched_decode_lm(nullptr, sched_, step, kSeqs, 72, 99, 70, {{1, 0, true}, {2, 0, true}},
                                  outputs, nullptr, &reasons),
            ZELCOR_OK);
  EXPECT_EQ(reasons, (std::vector<uint8_t>{kDecodeRepetition, kDecodeRepetition}));
  EXPECT_LT(outputs[0].size(), 70u);
  EXPECT_EQ(outputs[0], std::vector<int32_t>(outputs[0].size(), 3));
}

// A start token generated by a prefill heads its list: the budget and the repetition guard count
// it, as a single-sequence decode whose list starts with it does.
TEST_F(BatchedTest, AHeadingStartTokenCountsAgainstTheBudgetAndTheGuard) {
  make_tables(3);
  const BatchedStepGraph step = build_step(72);
  struct Case {
    bool heads;
    int64_t steps_to_repetition;
    std::vector<int32_t> kept;
  };
  // 64 copies of one token are a repetition; the guard keeps one.
  for (const Case& c : {Case{false, 64, {3}}, Case{true, 63, {3}}}) {
    SCOPED_TRACE(c.heads);
    std::vector<std::vector<int32_t>> outputs(kSeqs);
    std::vector<uint8_t> reasons;
    BatchedDecodeTimings timings;
    ASSERT_EQ(run_batched_decode_lm(nullptr, sched_, step, kSeqs, 72, 99, 70,
                                    {{3, 0, true, c.heads}, {3, 0, true, c.heads}}, outputs, &timings, &reasons),
              ZELCOR_OK);
    EXPECT_EQ(timings.n_steps, c.steps_to_repetition);
    EXPECT_EQ(reasons, (std::vector<uint8_t>{kDecodeRepetition, kDecodeRepetition}));
    EXPECT_EQ(outputs[0], c.kept);
  }
  ggml_backend_sched_free(sched_);
  sched_ = nullptr;
  make_tables(-1);
  const std::vector<int32_t> greedy1 = reference_greedy(1, 3), greedy2 = reference_greedy(2, 4);
  // An end token neither sequence produces, fed to the one that finishes first.
  int32_t eos = 0;
  while (eos == 1 || eos == 2 || std::find(greedy1.begin(), greedy1.end(), eos) != greedy1.end() ||
         std::find(greedy2.begin(), greedy2.end(), eos) != greedy2.end())
    ++eos;
  ASSERT_LT(eos, kVocab);
  const BatchedStepGraph budgeted = build_step(16);
  std::vector<std::vector<int32_t>> outputs(kSeqs);
  std::vector<uint8_t> reasons;
  ASSERT_EQ(run_batched_decode_lm(nullptr, sched_, budgeted, kSeqs, 16, eos, 4,
                                  {{1, 0, true, true}, {2, 0, true, false}}, outputs, nullptr, &reasons),
            ZELCOR_OK);
  EXPECT_EQ(outputs[0], (std::vector<int32_t>{1, greedy1[0], greedy1[1], greedy1[2]}));
  EXPECT_EQ(outputs[1], greedy2);
  EXPECT_EQ(reasons, (std::vector<uint8_t>{kDecodeCapped, kDecodeCapped}));
}

int abort_now(void*) { return 1; }

TEST_F(BatchedTest, AbortCallbackStopsBeforeTheFirstStep) {
  make_tables(-1);
  const BatchedStepGraph step = build_step(8);
  zelcor_session session;
  session.abort_callback = &abort_now;
  std::vector<std::vector<int32_t>> outputs(kSeqs);
  EXPECT_EQ(run_batched_decode_lm(&session, sched_, step, kSeqs, 8, 99, 4, {{1, 0, true}, {2, 0, true}},
                                  outputs, nullptr, nullptr),
            ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(session.aborted);
  EXPECT_TRUE(outputs[0].empty());
}

TEST(BatchedBlocks, BatchedPrefillAndStepEqualPerSequenceReference) {
  constexpr int32_t kT = 3;
  Decoder decoder(GGML_TYPE_F32, 0, 8, kSeqs, 31);
  std::mt19937 rng(9);
  std::vector<std::vector<float>> prompts{random_values(rng, 16 * (kT + 1), 1.0f),
                                          random_values(rng, 16 * (kT + 1), 1.0f)};
  // Prefill tokens 0..2 of both sequences in one graph.
  decoder.begin();
  std::vector<float> x_in;
  for (const auto& p : prompts) x_in.insert(x_in.end(), p.begin(), p.begin() + 16 * kT);
  ggml_tensor* x = decoder.input_f32({16, kT * kSeqs}, x_in);
  ggml_tensor* pos = decoder.input_i32({kT * kSeqs}, {0, 1, 2, 0, 1, 2});
  ggml_tensor* rows = decoder.input_i64({kT, kSeqs}, {0, 1, 2, 0, 1, 2});
  std::vector<uint16_t> mask = causal_mask(kT, kT, 0);
  mask.insert(mask.end(), mask.begin(), mask.end());
  ggml_tensor* m = decoder.input_f16({kT, kT, 1, kSeqs}, mask);
  for (int il = 0; il < 2; ++il)
    x = causal_lm::block_prefill_batched(decoder.ctx(), decoder.graph(), x, decoder.layers()[il],
                                         decoder.dims().hp, decoder.cache(), il, m, pos, rows, true);
  const std::vector<float> prefill_out = decoder.compute(x);

  // Then token 3 of both in one batched step over 8 cache positions.
  decoder.begin();
  std::vector<float> step_in;
  for (const auto& p : prompts) step_in.insert(step_in.end(), p.begin() + 16 * kT, p.end());
  x = decoder.input_f32({16, kSeqs}, step_in);
  pos = decoder.input_i32({kSeqs}, {kT, kT});
  rows = decoder.input_i64({1, kSeqs}, {kT, kT});
  std::vector<uint16_t> step_mask = causal_mask(8, 1, kT);
  step_mask.insert(step_mask.end(), step_mask.begin(), step_mask.end());
  m = decoder.input_f16({8, 1, 1, kSeqs}, step_mask);
  for (int il = 0; il < 2; ++il)
    x = causal_lm::block_step_batched(decoder.ctx(), decoder.graph(), x, decoder.layers()[il],
                                      decoder.dims().hp, decoder.cache(), il, m, pos, rows, true);
  const std::vector<float> step_out = decoder.compute(x);

  for (int s = 0; s < kSeqs; ++s) {
    std::vector<Vec> rows_ref;
    for (int t = 0; t <= kT; ++t)
      rows_ref.emplace_back(prompts[s].begin() + 16 * t, prompts[s].begin() + 16 * (t + 1));
    const std::vector<Vec> ref =
        reference_decode(decoder.reference_layers(), decoder.dims(), rows_ref, {0, 1, 2, 3});
    Vec want_prefill;
    for (int t = 0; t < kT; ++t) want_prefill.insert(want_prefill.end(), ref[t].begin(), ref[t].end());
    const std::vector<float> got_prefill(prefill_out.begin() + 16 * kT * s,
                                         prefill_out.begin() + 16 * kT * (s + 1));
    EXPECT_LT(max_relative_error(got_prefill, want_prefill), 1e-5) << s;
    const std::vector<float> got_step(step_out.begin() + 16 * s, step_out.begin() + 16 * (s + 1));
    EXPECT_LT(max_relative_error(got_step, ref[kT]), 1e-5) << s;
  }
}

// Each sequence's prompt is prefilled into its own slot of a batched cache by the single-sequence
// builder; a batched step then continues both from the blocks the prefill wrote.
TEST(BatchedBlocks, SlotPrefillThenBatchedStepEqualPerSequenceReference) {
  constexpr int32_t kT = 3;
  constexpr int32_t kMaxKv = 8;
  for (bool flash : {true, false}) {
    Decoder decoder(GGML_TYPE_F32, 0, kMaxKv, kSeqs, 41);
    std::mt19937 rng(13);
    std::vector<std::vector<float>> prompts{random_values(rng, 16 * (kT + 1), 1.0f),
                                            random_values(rng, 16 * (kT + 1), 1.0f)};
    for (int32_t s = 0; s < kSeqs; ++s) {
      decoder.begin();
      ggml_tensor* x =
          decoder.input_f32({16, kT}, std::vector<float>(prompts[s].begin(), prompts[s].begin() + 16 * kT));
      ggml_tensor* pos = decoder.input_i32({kT}, {0, 1, 2});
      ggml_tensor* m = decoder.input_f16({kT, kT}, causal_mask(kT, kT, 0));
      for (int il = 0; il < 2; ++il)
        x = causal_lm::block_prefill(decoder.ctx(), decoder.graph(), x, decoder.layers()[il],
                                     decoder.dims().hp, decoder.cache(), il, m, pos,
                                     causal_lm::prefill_flags(flash, false, s), kSeqs);
      decoder.compute(x);
    }
    decoder.begin();
    std::vector<float> step_in;
    for (const auto& p : prompts) step_in.insert(step_in.end(), p.begin() + 16 * kT, p.end());
    ggml_tensor* x = decoder.input_f32({16, kSeqs}, step_in);
    ggml_tensor* pos = decoder.input_i32({kSeqs}, {kT, kT});
    ggml_tensor* rows = decoder.input_i64({1, kSeqs}, {kT, kT});
    std::vector<uint16_t> step_mask = causal_mask(kMaxKv, 1, kT);
    step_mask.insert(step_mask.end(), step_mask.begin(), step_mask.end());
    ggml_tensor* m = decoder.input_f16({kMaxKv, 1, 1, kSeqs}, step_mask);
    for (int il = 0; il < 2; ++il)
      x = causal_lm::block_step_batched(decoder.ctx(), decoder.graph(), x, decoder.layers()[il],
                                        decoder.dims().hp, decoder.cache(), il, m, pos, rows, true);
    const std::vector<float> out = decoder.compute(x);
    for (int s = 0; s < kSeqs; ++s) {
      std::vector<Vec> rows_ref;
      for (int t = 0; t <= kT; ++t)
        rows_ref.emplace_back(prompts[s].begin() + 16 * t, prompts[s].begin() + 16 * (t + 1));
      const Vec want =
          reference_decode(decoder.reference_layers(), decoder.dims(), rows_ref, {0, 1, 2, 3})[kT];
      EXPECT_LT(
          max_relative_error(std::vector<float>(out.begin() + 16 * s, out.begin() + 16 * (s + 1)), want),
          1e-5)
          << "flash " << flash << " sequence " << s;
    }
  }
}

TEST(BatchedBlocks, NonFlashBatchedBuildersRefuseWithTheirLogLines) {
  // The decoder's backend first: loading the CPU module logs lines of its own.
  Decoder decoder(GGML_TYPE_F32, 0, 8, kSeqs, 3);
  g_log_lines.clear();
  zelcor_log_set(&record_log_line, nullptr);
  decoder.begin();
  ggml_context* ctx = decoder.ctx();
  ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 16, kSeqs);
  ggml_tensor* pos = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, kSeqs);
  ggml_tensor* rows = ggml_new_tensor_2d(ctx, GGML_TYPE_I64, 1, kSeqs);
  ggml_tensor* m = ggml_new_tensor_4d(ctx, GGML_TYPE_F16, 8, 1, 1, kSeqs);
  EXPECT_EQ(causal_lm::block_step_batched(ctx, decoder.graph(), x, decoder.layers()[0], decoder.dims().hp,
                                          decoder.cache(), 0, m, pos, rows, false),
            nullptr);
  EXPECT_EQ(causal_lm::block_prefill_batched(ctx, decoder.graph(), x, decoder.layers()[0], decoder.dims().hp,
                                             decoder.cache(), 0, m, pos, rows, false),
            nullptr);
  EXPECT_EQ(g_log_lines, (std::vector<std::string>{"causal_lm block_step_batched: non-flash path unsupported",
                                               "causal_lm block_prefill_batched: non-flash unsupported"}));
  zelcor_log_set(nullptr, nullptr);
}

}  // namespace
}  // namespace zelcor::lm_test
