#include "core/batch/batched_decode.h"

#include <ggml-alloc.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/model/session.h"
#include "testkit/cpu_backend.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor {
namespace {

constexpr int kVocab = 64;
constexpr int32_t kEos = 63;
constexpr int kBatch = 4;
const std::vector<int32_t> kPrompt = {1, 2};

// Utterance starts after the prompt: 0 → 3 4 eos; 1 → 5 (6 7)*; 2 inactive; 3 → a 40-token cycle 20..59.
const int32_t kFirst[kBatch] = {3, 5, 8, 20};

int32_t cycle_token(int i) { return 20 + i % 40; }

// A real ggml step graph with a fixed outcome: logits = table[token] + bias[utterance] + forced[position],
// next = argmax(logits). The table's row for the prompt's last token ties between each utterance's
// first token, which its own bias decides.
class TransitionModel {
 public:
  explicit TransitionModel(int cache_size, int force_eos_at = -1) : cache_(cache_size) {
    backend_ = zelcor::testkit::cpu_backend_init(1);
    sched_ = ggml_backend_sched_new(&backend_, nullptr, 1, 256, false, true);
    ggml_init_params params{8 * ggml_tensor_overhead(), nullptr, true};
    weights_ctx_ = ggml_init(params);
    table_ = ggml_new_tensor_2d(weights_ctx_, GGML_TYPE_F32, kVocab, kVocab);
    bias_ = ggml_new_tensor_2d(weights_ctx_, GGML_TYPE_F32, kVocab, kBatch);
    forced_ = ggml_new_tensor_2d(weights_ctx_, GGML_TYPE_F32, kVocab, cache_size);
    weights_ = ggml_backend_alloc_ctx_tensors(weights_ctx_, backend_);

    std::vector<float> table(kVocab * kVocab, 0.0f);
    auto link = [&](int from, int to) { table[static_cast<size_t>(from * kVocab + to)] = 1.0f; };
    link(1, 2);
    for (int32_t first : kFirst) link(2, first);
    link(3, 4);
    link(4, kEos);
    link(5, 6);
    link(6, 7);
    link(7, 6);
    link(8, 9);
    for (int i = 0; i < 40; ++i) link(cycle_token(i), cycle_token(i + 1));
    link(kEos, 1);
    ggml_backend_tensor_set(table_, table.data(), 0, table.size() * sizeof(float));

    std::vector<float> bias(kVocab * kBatch, 0.0f);
    for (int u = 0; u < kBatch; ++u) bias[static_cast<size_t>(u * kVocab + kFirst[u])] = 0.25f;
    ggml_backend_tensor_set(bias_, bias.data(), 0, bias.size() * sizeof(float));

    std::vector<float> forced(static_cast<size_t>(kVocab) * cache_size, 0.0f);
    if (force_eos_at >= 0) forced[static_cast<size_t>(force_eos_at * kVocab + kEos)] = 10.0f;
    ggml_backend_tensor_set(forced_, forced.data(), 0, forced.size() * sizeof(float));
  }
  ~TransitionModel() {
    if (graph_ctx_ != nullptr) ggml_free(graph_ctx_);
    ggml_backend_sched_free(sched_);
    ggml_backend_buffer_free(weights_);
    ggml_free(weights_ctx_);
    ggml_backend_free(backend_);
  }
  TransitionModel(const TransitionModel&) = delete;
  TransitionModel& operator=(const TransitionModel&) = delete;

  int rebuild(int window, BatchedStepGraph& step) {
    windows.push_back(window);
    if (graph_ctx_ != nullptr) ggml_free(graph_ctx_);
    ggml_init_params params{64 * ggml_tensor_overhead() + ggml_graph_overhead(), nullptr, true};
    graph_ctx_ = ggml_init(params);
    ggml_context* ctx = graph_ctx_;
    step.tokens = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, kBatch);
    step.positions = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, kBatch);
    step.cache_index = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, kBatch);
    step.mask = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, window, kBatch);
    for (ggml_tensor* t : {step.tokens, step.positions, step.cache_index, step.mask}) ggml_set_input(t);
    ggml_tensor* logits = ggml_add(ctx, ggml_add(ctx, ggml_get_rows(ctx, table_, step.tokens), bias_),
                                   ggml_get_rows(ctx, forced_, step.positions));
    step.next_tokens = ggml_argmax(ctx, logits);
    ggml_set_output(step.next_tokens);
    if (gives_logits) {
      step.logits = logits;
      ggml_set_output(logits);
    }
    step.graph = ggml_new_graph(ctx);
    ggml_build_forward_expand(step.graph, step.next_tokens);
    ggml_build_forward_expand(step.graph, ggml_cont(ctx, step.mask));
    ggml_build_forward_expand(step.graph, ggml_cont(ctx, step.cache_index));
    fed_ = ggml_cont(ctx, step.tokens);
    ggml_set_output(fed_);
    ggml_build_forward_expand(step.graph, fed_);
    return ZELCOR_OK;
  }

  // The token inputs of the last step computed.
  std::vector<int32_t> last_inputs() const {
    std::vector<int32_t> v(kBatch);
    ggml_backend_tensor_get(fed_, v.data(), 0, v.size() * sizeof(int32_t));
    return v;
  }

  void set_active(std::vector<uint8_t> active) { active_ = std::move(active); }

  BatchedDecodeRequest request(int max_new) {
    BatchedDecodeRequest r;
    r.prompt = kPrompt;
    r.batch = kBatch;
    r.eos = kEos;
    r.active = active_;
    r.cache_size = cache_;
    r.max_new = max_new;
    r.prepare = [this] { return ++prepared, ZELCOR_OK; };
    r.rebuild = [this](int window, BatchedStepGraph& step) { return rebuild(window, step); };
    return r;
  }

  ggml_backend_sched_t sched() { return sched_; }

  std::vector<int> windows;
  int prepared = 0;
  bool gives_logits = true;

 private:
  int cache_;
  std::vector<uint8_t> active_ = {1, 1, 0, 1};
  ggml_backend_t backend_ = nullptr;
  ggml_backend_sched_t sched_ = nullptr;
  ggml_context* weights_ctx_ = nullptr;
  ggml_backend_buffer_t weights_ = nullptr;
  ggml_tensor *table_ = nullptr, *bias_ = nullptr, *forced_ = nullptr;
  ggml_context* graph_ctx_ = nullptr;
  ggml_tensor* fed_ = nullptr;  // a copy of the token inputs, kept as an output
};

std::vector<int32_t> cycle(int count) {
  std::vector<int32_t> v;
  for (int i = 0; i < count; ++i) v.push_back(cycle_token(i));
  return v;
}

TEST(BatchedDecodeTest, BudgetCapsAndTrimsWhileOthersEnd) {
  TransitionModel model(300);
  zelcor_session session;
  BatchedDecodeResult result;
  ASSERT_EQ(run_batched_decode(session, model.sched(), model.request(40), result), 0);
  EXPECT_EQ(model.prepared, 1);
  EXPECT_EQ(result.steps, 2 + 39);
  EXPECT_EQ(model.windows, std::vector<int>{64});
  EXPECT_EQ(result.outcomes, (std::vector<int32_t>{0, 1, -1, 1}));
  EXPECT_EQ(result.tokens[0], (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(result.tokens[1], (std::vector<int32_t>{5, 6, 7, 6}));  // 5 (6 7)x19 6 trimmed at the budget
  EXPECT_TRUE(result.tokens[2].empty());
  EXPECT_EQ(result.tokens[3], cycle(40));
  // Done and inactive utterances are fed the end-of-sequence token.
  EXPECT_EQ(model.last_inputs(), (std::vector<int32_t>{kEos, 7, kEos, cycle_token(38)}));
}

TEST(BatchedDecodeTest, EachUtteranceDecodesAsItWouldAlone) {
  for (int max_new : {40, 199}) {
    SCOPED_TRACE(max_new);
    TransitionModel together(300);
    zelcor_session session;
    BatchedDecodeResult batch;
    ASSERT_EQ(run_batched_decode(session, together.sched(), together.request(max_new), batch), 0);
    for (int u : {0, 1, 3}) {
      TransitionModel alone(300);
      std::vector<uint8_t> active(kBatch, 0);
      active[static_cast<size_t>(u)] = 1;
      alone.set_active(active);
      BatchedDecodeResult single;
      ASSERT_EQ(run_batched_decode(session, alone.sched(), alone.request(max_new), single), 0);
      EXPECT_EQ(single.tokens[static_cast<size_t>(u)], batch.tokens[static_cast<size_t>(u)]) << u;
      EXPECT_EQ(single.outcomes[static_cast<size_t>(u)], batch.outcomes[static_cast<size_t>(u)]) << u;
    }
  }
}

TEST(BatchedDecodeTest, WindowDoublesAndTheGuardStopsARepeat) {
  TransitionModel model(300);
  zelcor_session session;
  BatchedDecodeResult result;
  ASSERT_EQ(run_batched_decode(session, model.sched(), model.request(199), result), 0);
  EXPECT_EQ(result.steps, 2 + 198);
  EXPECT_EQ(model.windows, (std::vector<int>{64, 128, 256}));
  EXPECT_EQ(result.outcomes, (std::vector<int32_t>{0, 2, -1, 1}));
  EXPECT_EQ(result.tokens[1], (std::vector<int32_t>{5, 6, 7}));
  EXPECT_EQ(result.tokens[3], cycle(79));  // 199 tokens of a 40-token cycle trimmed to one copy
}

TEST(BatchedDecodeTest, CacheSizeBoundsTheWindowAndTheDecode) {
  TransitionModel model(150);
  zelcor_session session;
  BatchedDecodeResult result;
  ASSERT_EQ(run_batched_decode(session, model.sched(), model.request(1000), result), 0);
  EXPECT_EQ(model.windows, (std::vector<int>{64, 128, 150}));
  EXPECT_EQ(result.steps, 150);
  EXPECT_EQ(result.outcomes[3], 1);
  EXPECT_EQ(result.tokens[3].size(), 149u - 40u * 2u);  // 149 tokens, trimmed to the last partial copy
}

TEST(BatchedDecodeTest, PositionsReachTheGraph) {
  TransitionModel model(300, 10);
  zelcor_session session;
  BatchedDecodeResult result;
  ASSERT_EQ(run_batched_decode(session, model.sched(), model.request(100), result), 0);
  EXPECT_EQ(result.steps, 11);
  EXPECT_EQ(result.outcomes, (std::vector<int32_t>{0, 0, -1, 0}));
  EXPECT_EQ(result.tokens[3], cycle(9));
}

TEST(BatchedDecodeTest, ShortBudgetsSkipTheGenerationPhase) {
  for (int max_new : {1, 0}) {
    TransitionModel model(300);
    zelcor_session session;
    BatchedDecodeResult result;
    ASSERT_EQ(run_batched_decode(session, model.sched(), model.request(max_new), result), 0);
    EXPECT_EQ(result.steps, 2);
    EXPECT_EQ(result.outcomes, (std::vector<int32_t>{1, 1, -1, 1}));
    EXPECT_EQ(result.tokens[0], std::vector<int32_t>{3});
    EXPECT_EQ(result.tokens[3], std::vector<int32_t>{20});
  }
}

TEST(BatchedDecodeTest, FailuresStopTheDecode) {
  std::vector<std::string> log;
  zelcor_log_set([](int level, const char* m, void* u) {
    static_cast<std::vector<std::string>*>(u)->push_back(std::to_string(level) + " " + m);
  }, &log);
  {
    TransitionModel model(300);
    zelcor_session session;
    int calls = 0;
    session.abort_user_data = &calls;
    session.abort_callback = [](void* u) { return ++*static_cast<int*>(u) == 3 ? 1 : 0; };
    BatchedDecodeResult result;
    EXPECT_EQ(run_batched_decode(session, model.sched(), model.request(40), result), 13);
    EXPECT_TRUE(session.aborted);
    EXPECT_EQ(result.steps, 2);
  }
  {
    TransitionModel model(300);
    zelcor_session session;
    BatchedDecodeRequest request = model.request(40);
    request.prepare = [] { return 6; };
    BatchedDecodeResult result;
    EXPECT_EQ(run_batched_decode(session, model.sched(), request, result), 6);
    EXPECT_TRUE(model.windows.empty());
  }
  {
    TransitionModel model(300);
    zelcor_session session;
    BatchedDecodeRequest request = model.request(100);
    request.rebuild = [&](int window, BatchedStepGraph& step) {
      return window > 64 ? ZELCOR_ERR_OUT_OF_MEMORY : model.rebuild(window, step);
    };
    BatchedDecodeResult result;
    log.clear();
    EXPECT_EQ(run_batched_decode(session, model.sched(), request, result), 7);
    EXPECT_EQ(result.steps, 64);
    EXPECT_EQ(log, std::vector<std::string>{"3 batched decode: step graph allocation failed — out of memory. Lower "
                                            "zelcor_session_params.n_ctx or the batch size."});
  }
  {
    TransitionModel model(1);
    zelcor_session session;
    BatchedDecodeResult result;
    EXPECT_EQ(run_batched_decode(session, model.sched(), model.request(10), result), 1);
  }
  zelcor_log_set(nullptr, nullptr);
}

// The first token after the prompt may be taken from the logits from an index on: utterance 0's
// own first token (3) lies below it, so it takes the lowest of the tied links from 2 (5 before 8
// and 20); its later tokens, and every other utterance's, are the graph's.
TEST(BatchedDecodeTest, TheFirstTokenCanComeFromTheLogitsFromAnIndexOn) {
  TransitionModel model(300);
  zelcor_session session;
  BatchedDecodeRequest request = model.request(40);
  request.first_token_from = 4;
  BatchedDecodeResult result;
  ASSERT_EQ(run_batched_decode(session, model.sched(), request, result), 0);
  EXPECT_EQ(result.outcomes, (std::vector<int32_t>{1, 1, -1, 1}));
  EXPECT_EQ(result.tokens[0], (std::vector<int32_t>{5, 6, 7, 6}));
  EXPECT_EQ(result.tokens[1], (std::vector<int32_t>{5, 6, 7, 6}));
  EXPECT_EQ(result.tokens[3], cycle(40));

  // The rule needs the logits: a graph without them is refused.
  TransitionModel without(300);
  without.gives_logits = false;
  request = without.request(40);
  request.first_token_from = 4;
  testkit::LogCapture log;
  EXPECT_EQ(run_batched_decode(session, without.sched(), request, result), ZELCOR_ERR_BACKEND);
  EXPECT_TRUE(log.contains("batched decode: step graph for window 64 is incomplete"));
}

TEST(BatchedDecodeTest, BestTokenFromAnIndex) {
  const float nan = std::nanf("");
  struct Case {
    std::vector<float> scores;
    int32_t from, best;
  };
  const Case cases[] = {
      {{9, 1, 3, 3}, 1, 2},    // the lowest of tied maxima, index 0 left out
      {{9, 1, 3, 3}, 0, 0},
      {{1, 2, nan, 5}, 1, 3},  // a NaN later never wins
      {{4, 7}, 5, 1},          // a start past the end: the last index
      {{}, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(best_token_from(c.scores, c.from), c.best) << c.from;
}

TEST(BatchedDecodeTest, AStopBeforeTheEndCapsTheSession) {
  struct Case {
    int reason, status;
    bool capped;
  };
  const Case cases[] = {
      {kDecodeEndOfSequence, ZELCOR_OK, false},
      {kDecodeCapped, ZELCOR_ERR_OUTPUT_TRUNCATED, true},
      {kDecodeRepetition, ZELCOR_ERR_REPETITION, true},
  };
  for (const Case& c : cases) {
    zelcor_session session;
    EXPECT_EQ(stopped_decode_status(session, c.reason), c.status) << c.reason;
    EXPECT_EQ(session.capped, c.capped) << c.reason;
  }
}

TEST(BatchedDecodeTest, WindowsAndMasks) {
  struct Case {
    int cache;
    int first;
  };
  for (const Case& c : {Case{4096, 64}, Case{64, 64}, Case{63, 32}, Case{33, 32}, Case{1, 1}}) {
    EXPECT_EQ(initial_decode_window(c.cache), c.first) << c.cache;
  }
  EXPECT_EQ(grown_decode_window(64, 64, 4096), 128);
  EXPECT_EQ(grown_decode_window(64, 300, 4096), 512);
  EXPECT_EQ(grown_decode_window(64, 100, 100), 100);
  EXPECT_EQ(grown_decode_window(64, 10, 4096), 64);

  const std::vector<ggml_fp16_t> mask = decode_mask(4, 3, 2);
  std::vector<float> values;
  for (ggml_fp16_t h : mask) values.push_back(ggml_fp16_to_fp32(h));
  const float c = -INFINITY;
  EXPECT_EQ(values, (std::vector<float>{0, 0, 0, c, 0, 0, 0, c}));
}

}  // namespace
}  // namespace zelcor
