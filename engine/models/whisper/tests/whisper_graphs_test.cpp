// The Whisper graphs against the double-precision reference: the encoder, the four decoder forms
// (plain, decoder_kv prompt and step, fixed step, batched step) over one token sequence, the cache
// layouts, the refusals of out-of-range shapes and the batched self mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "models/whisper/whisper_graphs.h"
#include "models/whisper/whisper_model.h"
#include "models/whisper/whisper_self_mask.h"
#include "reference_whisper.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"
#include "whisper_fixture.h"
#include "zelcor.h"

namespace zelcor::whisper::test {
namespace {

using testkit::LoadedModel;
using testkit::LogCapture;

constexpr int64_t kD = 16, kHeads = 2, kFfn = 32, kVocab = fixture::kVocabSize;
constexpr int32_t kTEnc = 20;
constexpr int32_t kContext = 32;
const std::vector<int32_t> kTokens = {fixture::kSot, fixture::kFirstLanguage, fixture::kTranscribe,
                                      fixture::kNoTimestamps, 300, 301, 5000};

std::vector<float> read_values(const ggml_tensor* t, size_t offset, size_t count) {
  std::vector<float> out(count);
  if (t->type == GGML_TYPE_F32) {
    ggml_backend_tensor_get(t, out.data(), offset * sizeof(float), count * sizeof(float));
  } else {
    std::vector<ggml_fp16_t> half(count);
    ggml_backend_tensor_get(t, half.data(), offset * sizeof(ggml_fp16_t), count * sizeof(ggml_fp16_t));
    for (size_t i = 0; i < count; ++i) out[i] = ggml_fp16_to_fp32(half[i]);
  }
  return out;
}

std::vector<float> read_all(const ggml_tensor* t) { return read_values(t, 0, static_cast<size_t>(ggml_nelements(t))); }

std::vector<float> log_softmax(std::vector<float> row) {
  const float top = *std::max_element(row.begin(), row.end());
  double sum = 0.0;
  for (float v : row) sum += std::exp(static_cast<double>(v - top));
  for (float& v : row) v = static_cast<float>(v - top - std::log(sum));
  return row;
}

double max_diff(const std::vector<float>& got, const Vec& want, size_t want_offset) {
  double worst = 0.0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[want_offset + i]));
  return worst;
}

std::vector<float> causal_mask(int32_t rows, int32_t n_past, int32_t width) {
  std::vector<float> m(static_cast<size_t>(rows) * width, -1e9f);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c <= n_past + r && c < width; ++c) m[static_cast<size_t>(r) * width + c] = 0.0f;
  return m;
}

std::vector<float> cross_mask(int32_t rows, int32_t t_enc, int32_t t_cross) {
  std::vector<float> m(static_cast<size_t>(rows) * t_cross, -INFINITY);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < t_enc; ++c) m[static_cast<size_t>(r) * t_cross + c] = 0.0f;
  return m;
}

void set(ggml_tensor* t, const void* data) { ggml_backend_tensor_set(t, data, 0, ggml_nbytes(t)); }

// A loaded tiny model with a session whose scheduler runs the graphs.
class GraphFixture {
 public:
  GraphFixture() : m_(fixture::make_whisper_fixture({})) {
    EXPECT_EQ(m_.load_status, ZELCOR_OK);
    EXPECT_EQ(ensure_scheduler(session(), model(), "test"), ZELCOR_OK);
  }
  const WhisperModel& model() const { return *static_cast<const WhisperModel*>(m_.model); }
  WhisperSession& session() { return *static_cast<WhisperSession*>(m_.session); }
  WhisperNet net() const { return {model().weights, model().hp}; }

  ggml_context* fresh_ctx(size_t bytes = 16u << 20) {
    EXPECT_TRUE(new_compute_ctx(session(), bytes));
    return session().scratch_ctx;
  }
  void allocate(ggml_cgraph* graph) {
    ggml_backend_sched_reset(session().scratch_sched);
    ASSERT_TRUE(ggml_backend_sched_alloc_graph(session().scratch_sched, graph));
  }
  void compute(ggml_cgraph* graph) {
    set_backend_n_threads(session().scratch_sched, 1);
    ASSERT_EQ(ggml_backend_sched_graph_compute(session().scratch_sched, graph), GGML_STATUS_SUCCESS);
  }

 private:
  LoadedModel m_;
};

TEST(WhisperEncoder, ThreeThousandFramesMatchTheReference) {
  GraphFixture fx;
  const int32_t frames = 3000;
  const std::vector<float> mel = testkit::seeded_values(5, static_cast<size_t>(80 * frames), 1.0f);
  const EncoderGraph g = build_encoder_graph(fx.fresh_ctx(32u << 20), fx.net(), frames, true);
  ASSERT_NE(g.graph, nullptr);
  EXPECT_EQ(g.blocks.size(), 2u);
  EXPECT_STREQ(ggml_get_name(g.blocks[1]), "enc.block.1.out");
  fx.allocate(g.graph);
  set(g.mel_in, mel.data());
  fx.compute(g.graph);
  ASSERT_EQ(g.out->ne[0], kD);
  ASSERT_EQ(g.out->ne[1], 1500);
  const Vec want = reference_encoder(HostWeights(fx.model().weights), testkit::ref::to_double(mel), 80, frames, kD,
                                     kHeads, kFfn);
  EXPECT_LT(testkit::ref::max_relative_error(read_all(g.out), want, 1e-2), 2e-3);
}

TEST(WhisperEncoder, ExplicitAttentionMatchesFlash) {
  GraphFixture fx;
  const int32_t frames = 64;
  const std::vector<float> mel = testkit::seeded_values(9, static_cast<size_t>(80 * frames), 1.0f);
  std::vector<float> outs[2];
  for (bool flash : {false, true}) {
    const EncoderGraph g = build_encoder_graph(fx.fresh_ctx(), fx.net(), frames, flash);
    ASSERT_NE(g.graph, nullptr);
    fx.allocate(g.graph);
    set(g.mel_in, mel.data());
    fx.compute(g.graph);
    outs[flash] = read_all(g.out);
  }
  const Vec want = reference_encoder(HostWeights(fx.model().weights), testkit::ref::to_double(mel), 80, frames, kD,
                                     kHeads, kFfn);
  EXPECT_LT(testkit::ref::max_relative_error(outs[0], want, 1e-2), 2e-3);
  EXPECT_LT(testkit::ref::max_relative_error(outs[1], want, 1e-2), 2e-3);
}

TEST(WhisperEncoder, RefusesOddAndOverlongFrameCounts) {
  GraphFixture fx;
  LogCapture log;
  EXPECT_EQ(build_encoder_graph(fx.fresh_ctx(), fx.net(), 2999, true).graph, nullptr);
  EXPECT_TRUE(log.contains(
      "whisper encoder: n_mel_frames=2999 must be even (stride-2 conv2 would produce fractional T_enc)"));
  EXPECT_EQ(build_encoder_graph(fx.fresh_ctx(), fx.net(), 3002, true).graph, nullptr);
  EXPECT_TRUE(log.contains("whisper encoder: T_enc=1501 exceeds max_source_positions=1500"));
  EXPECT_EQ(build_encoder_graph(fx.fresh_ctx(), fx.net(), 0, true).graph, nullptr);
  EXPECT_TRUE(log.contains("whisper encoder: invalid arg (ctx="));
}

TEST(WhisperCache, LayoutsNamesAndRefusedTypes) {
  GraphFixture fx;
  ggml_backend_t backend = fx.model().backend;
  WhisperKvCache cache;
  ASSERT_TRUE(kv_cache_init(cache, backend, 448, 1500, kD, 2, GGML_TYPE_F16));
  EXPECT_EQ(cache.T_cross, 1536);
  EXPECT_EQ(ggml_nelements(cache.cross_k), 2 * kD * 1536);
  EXPECT_EQ(ggml_nelements(cache.self_k), 2 * kD * 448);
  EXPECT_STREQ(ggml_get_name(cache.self_k), "kv_self_k");
  kv_cache_free(cache);
  ASSERT_TRUE(kv_cache_init(cache, backend, 448, 1536, kD, 2, GGML_TYPE_F32));
  EXPECT_EQ(cache.T_cross, 1536);
  kv_cache_free(cache);

  // A batch of one gets the padded single layout.
  ASSERT_TRUE(kv_cache_init_batched(cache, backend, 64, 20, kD, 2, 1, GGML_TYPE_F16));
  EXPECT_EQ(cache.batch, 1);
  EXPECT_EQ(cache.T_cross, 256);
  EXPECT_STREQ(ggml_get_name(cache.cross_v), "kv_cross_v");
  ASSERT_TRUE(kv_cache_init_batched(cache, backend, 64, 20, kD, 2, 3, GGML_TYPE_F16));
  EXPECT_EQ(cache.batch, 3);
  EXPECT_EQ(cache.T_cross, 20);
  EXPECT_EQ(ggml_nelements(cache.self_v), 2 * kD * 64 * 3);
  EXPECT_STREQ(ggml_get_name(cache.self_v), "kv_self_v_b");
  kv_cache_free(cache);
  EXPECT_EQ(cache.batch, 1);
  EXPECT_EQ(cache.T_cross, 0);

  LogCapture log;
  EXPECT_FALSE(kv_cache_init(cache, backend, 448, 1500, kD, 2, GGML_TYPE_Q8_0));
  EXPECT_FALSE(cache.allocated());
  EXPECT_TRUE(log.contains("whisper kv_cache: unsupported kv_type=8 (only F16/F32)"));
  EXPECT_FALSE(kv_cache_init_batched(cache, backend, 448, 1500, kD, 2, 2, GGML_TYPE_BF16));
  EXPECT_FALSE(cache.allocated());
  EXPECT_TRUE(log.contains("whisper kv_cache(batched): unsupported kv_type="));

  EXPECT_EQ(whisper_kv_type(1, GGML_TYPE_F16), GGML_TYPE_F32);
  EXPECT_EQ(whisper_kv_type(2, GGML_TYPE_F32), GGML_TYPE_F16);
  EXPECT_EQ(whisper_kv_type(0, GGML_TYPE_F32), GGML_TYPE_F32);
  EXPECT_EQ(whisper_kv_type(0, GGML_TYPE_Q8_0), GGML_TYPE_F16);
}

struct FormCase {
  const char* name;
  ggml_type kv_type;
  bool flash;
  double tolerance;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class DecoderForms : public ::testing::TestWithParam<FormCase> {};

// Every decoder form gives the reference's log-probabilities at every position of one sequence.
TEST_P(DecoderForms, AgreeWithTheReferenceAtEveryPosition) {
  const FormCase& c = GetParam();
  GraphFixture fx;
  const int32_t n = static_cast<int32_t>(kTokens.size());
  const std::vector<float> enc = testkit::seeded_values(21, static_cast<size_t>(kD * kTEnc), 1.0f);
  const Vec want = reference_decoder(HostWeights(fx.model().weights), kTokens, testkit::ref::to_double(enc), kTEnc,
                                     kD, kHeads, kFfn, kVocab);
  auto check_row = [&](const std::vector<float>& row, int32_t pos, const char* form) {
    EXPECT_LT(max_diff(row, want, static_cast<size_t>(pos) * kVocab), c.tolerance) << form << " position " << pos;
  };

  {  // plain decoder, no cache
    const PlainDecoderGraph g = build_decoder_graph(fx.fresh_ctx(), fx.net(), n, kTEnc, c.flash);
    ASSERT_NE(g.graph, nullptr);
    fx.allocate(g.graph);
    set(g.token_ids, kTokens.data());
    set(g.encoder_out, enc.data());
    const std::vector<float> mask = causal_mask(n, 0, n);
    set(g.causal_mask, mask.data());
    fx.compute(g.graph);
    const std::vector<float> all = read_all(g.out);
    for (int32_t p = 0; p < n; ++p)
      check_row({all.begin() + p * kVocab, all.begin() + (p + 1) * kVocab}, p, "plain");
  }

  WhisperKvCache& cache = fx.session().cache;
  ASSERT_TRUE(kv_cache_init(cache, fx.model().backend, kContext, kTEnc, kD, 2, c.kv_type));
  ASSERT_TRUE(enc_out_init(fx.session().enc_out, fx.model().backend, kD, kTEnc));
  ggml_backend_tensor_set(fx.session().enc_out.tensor, enc.data(), 0, enc.size() * sizeof(float));
  {
    const CrossKvGraph g = build_cross_kv_graph(fx.fresh_ctx(), fx.net(), cache, fx.session().enc_out.tensor, kTEnc);
    ASSERT_NE(g.graph, nullptr);
    fx.allocate(g.graph);
    fx.compute(g.graph);
  }
  const std::vector<float> cmask = cross_mask(n, kTEnc, cache.T_cross);
  auto run_kv = [&](int32_t count, int32_t n_past) {
    const DecoderKvGraph g = build_decoder_graph_kv(fx.fresh_ctx(), fx.net(), cache, count, n_past, kTEnc, 1,
                                                    decoder_flash_flag(c.flash));
    EXPECT_NE(g.graph, nullptr);
    if (g.graph == nullptr) return std::vector<float>{};
    EXPECT_NE(g.cross_mask, nullptr);
    fx.allocate(g.graph);
    std::vector<int32_t> pos(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) pos[static_cast<size_t>(i)] = n_past + i;
    set(g.token_ids, kTokens.data() + n_past);
    set(g.pos_ids, pos.data());
    if (g.causal_mask != nullptr) {
      const std::vector<float> m = causal_mask(count, n_past, g.n_att);
      set(g.causal_mask, m.data());
    }
    set(g.cross_mask, cmask.data());
    fx.compute(g.graph);
    return read_all(g.out);
  };
  {  // decoder_kv over the whole prompt
    const std::vector<float> all = run_kv(n, 0);
    for (int32_t p = 0; p < n; ++p)
      check_row({all.begin() + p * kVocab, all.begin() + (p + 1) * kVocab}, p, "decoder_kv prompt");
  }
  // decoder_kv one token at a time, over cache rows the previous calls wrote
  for (int32_t p = 0; p < n; ++p) check_row(run_kv(1, p), p, "decoder_kv step");

  {  // the fixed step graph, built once
    const StepGraph g = build_step_graph(fx.fresh_ctx(), fx.net(), cache, 16, kTEnc, c.flash);
    ASSERT_NE(g.graph, nullptr);
    ASSERT_NE(g.cross_mask, nullptr);
    fx.allocate(g.graph);
    std::vector<ggml_fp16_t> mask(16, ggml_fp32_to_fp16(-INFINITY));
    set(g.cross_mask, cmask.data());
    for (int32_t p = 0; p < n; ++p) {
      const int64_t row = p;
      mask[static_cast<size_t>(p)] = ggml_fp32_to_fp16(0.0f);
      set(g.token_id, &kTokens[static_cast<size_t>(p)]);
      set(g.pos_id, &p);
      set(g.kv_idx, &row);
      set(g.mask, mask.data());
      fx.compute(g.graph);
      check_row(log_softmax(read_all(g.out)), p, "fixed step");
    }
  }

  if (!c.flash) return;  // the batched step graph is flash only
  const int32_t batch = 2;
  WhisperKvCache batched;
  ASSERT_TRUE(kv_cache_init_batched(batched, fx.model().backend, kContext, kTEnc, kD, 2, batch, c.kv_type));
  {
    const CrossKvGraph g = build_cross_kv_graph_batched(fx.fresh_ctx(), fx.net(), batched, kTEnc, batch);
    ASSERT_NE(g.graph, nullptr);
    fx.allocate(g.graph);
    std::vector<float> both(enc);
    both.insert(both.end(), enc.begin(), enc.end());
    set(g.encoder_out, both.data());
    fx.compute(g.graph);
  }
  const BatchedStepGraph g = build_step_graph_batched(fx.fresh_ctx(), fx.net(), batched, 16, kTEnc, batch, true);
  ASSERT_NE(g.graph, nullptr);
  fx.allocate(g.graph);
  const std::vector<ggml_fp16_t> open_cross(static_cast<size_t>(kTEnc * batch), ggml_fp32_to_fp16(0.0f));
  set(g.cross_mask, open_cross.data());
  BatchedSelfMask self(16, kContext, batch);
  for (int32_t p = 0; p < n; ++p) {
    self.open(p);
    const int32_t tokens[] = {kTokens[static_cast<size_t>(p)], kTokens[static_cast<size_t>(p)]};
    const int32_t pos[] = {p, p};
    const int64_t rows[] = {p, p};
    set(g.token_ids, tokens);
    set(g.pos_ids, pos);
    set(g.kv_idx, rows);
    set(g.self_mask, self.values.data());
    fx.compute(g.graph);
    const std::vector<float> all = read_all(g.out);
    for (int32_t b = 0; b < batch; ++b)
      check_row(log_softmax({all.begin() + b * kVocab, all.begin() + (b + 1) * kVocab}), p, "batched step");
  }
}

INSTANTIATE_TEST_SUITE_P(Caches, DecoderForms,
                         ::testing::Values(FormCase{"f32_flash", GGML_TYPE_F32, true, 2e-3},
                                           FormCase{"f32_explicit", GGML_TYPE_F32, false, 2e-3},
                                           FormCase{"f16_flash", GGML_TYPE_F16, true, 3e-2},
                                           FormCase{"f16_explicit", GGML_TYPE_F16, false, 3e-2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The suppressed softmax of a step's logits: suppressed ids get 0, the rest the softmax over the
// ids left; the mask is uploaded once and serves the next compute too.
TEST(WhisperSuppressedProbs, SoftmaxOverTheIdsLeft) {
  GraphFixture fx;
  ggml_context* ctx = fx.fresh_ctx();
  ggml_tensor* logits = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 8, 1);
  ggml_set_input(logits);
  ggml_cgraph* graph = ggml_new_graph(ctx);
  const SuppressedProbs p = add_suppressed_probs(ctx, graph, logits);
  ASSERT_NE(p.probs, nullptr);
  EXPECT_STREQ(ggml_get_name(p.probs), "step.probs");
  fx.allocate(graph);
  const std::vector<int32_t> suppressed = {1, 6};
  std::vector<float> mask(8, 0.0f);
  for (int32_t id : suppressed) mask[static_cast<size_t>(id)] = -INFINITY;
  set(p.suppress_mask, mask.data());
  const std::vector<std::vector<float>> rows = {{0.5f, 9.0f, -1.0f, 2.0f, 2.0f, 0.0f, 30.0f, -3.0f},
                                                {3.0f, -2.0f, 1.0f, 0.25f, 4.0f, -6.0f, 1.5f, 0.0f}};
  for (const std::vector<float>& row : rows) {
    set(logits, row.data());
    fx.compute(graph);
    const std::vector<float> got = read_all(p.probs);
    double sum = 0.0;
    for (size_t i = 0; i < row.size(); ++i)
      if (mask[i] == 0.0f) sum += std::exp(static_cast<double>(row[i]));
    for (size_t i = 0; i < row.size(); ++i) {
      const double want = mask[i] == 0.0f ? std::exp(static_cast<double>(row[i])) / sum : 0.0;
      EXPECT_NEAR(got[i], want, 1e-6) << "id " << i;
    }
  }
}

TEST(WhisperDecoderInputs, MasksExistOnlyWhereTheyMaskSomething) {
  GraphFixture fx;
  WhisperKvCache& cache = fx.session().cache;
  ASSERT_TRUE(kv_cache_init(cache, fx.model().backend, 448, 1536, kD, 2, GGML_TYPE_F16));
  const DecoderKvGraph padded = build_decoder_graph_kv(fx.fresh_ctx(), fx.net(), cache, 1, 32, 1536, 32, 0);
  ASSERT_NE(padded.graph, nullptr);
  EXPECT_EQ(padded.n_att, 64);
  ASSERT_NE(padded.causal_mask, nullptr);
  EXPECT_EQ(padded.causal_mask->ne[0], 64);
  EXPECT_EQ(padded.cross_mask, nullptr);  // T_enc 1536 fills every cross row
  const DecoderKvGraph plain = build_decoder_graph_kv(fx.fresh_ctx(), fx.net(), cache, 1, 32, 1536, 1, kDecoderRawLogits);
  ASSERT_NE(plain.graph, nullptr);
  EXPECT_EQ(plain.causal_mask, nullptr);
  EXPECT_EQ(plain.logits, nullptr);
  EXPECT_STREQ(ggml_get_name(plain.out), "dec.logits_raw");
  EXPECT_EQ(build_step_graph(fx.fresh_ctx(), fx.net(), cache, 64, 1536, true).cross_mask, nullptr);
  EXPECT_EQ(build_decoder_graph(fx.fresh_ctx(), fx.net(), 1, 1500, true).causal_mask, nullptr);

  EXPECT_EQ(decoder_attended_length(33, 32, 448), 64);
  EXPECT_EQ(decoder_attended_length(5, 32, 448), 32);
  EXPECT_EQ(decoder_attended_length(440, 32, 448), 448);
  EXPECT_EQ(decoder_attended_length(33, 1, 448), 33);

  kv_cache_free(cache);
  ASSERT_TRUE(kv_cache_init(cache, fx.model().backend, 448, 1500, kD, 2, GGML_TYPE_F16));
  const StepGraph step = build_step_graph(fx.fresh_ctx(), fx.net(), cache, 64, 1500, true);
  ASSERT_NE(step.cross_mask, nullptr);
  EXPECT_EQ(step.cross_mask->ne[0], 1536);
}

TEST(WhisperDecoderInputs, OutOfRangeShapesAreRefused) {
  GraphFixture fx;
  WhisperKvCache& cache = fx.session().cache;
  ASSERT_TRUE(kv_cache_init(cache, fx.model().backend, kContext, kTEnc, kD, 2, GGML_TYPE_F32));
  LogCapture log;
  EXPECT_EQ(build_decoder_graph(fx.fresh_ctx(), fx.net(), 449, kTEnc, true).graph, nullptr);
  EXPECT_TRUE(log.contains("whisper decoder: seq_len=449 exceeds max_target_positions=448"));
  EXPECT_EQ(build_decoder_graph_kv(fx.fresh_ctx(), fx.net(), cache, 2, 31, kTEnc, 1, 0).graph, nullptr);
  EXPECT_TRUE(log.contains("whisper decoder_kv: n_kv=33 exceeds n_ctx=32"));
  EXPECT_EQ(build_step_graph(fx.fresh_ctx(), fx.net(), cache, 33, kTEnc, true).graph, nullptr);
  EXPECT_TRUE(log.contains("whisper step: max_n_kv=33 exceeds kv_cache.n_ctx=32"));
  EXPECT_EQ(build_cross_kv_graph(fx.fresh_ctx(), fx.net(), cache, nullptr, kTEnc).graph, nullptr);
  EXPECT_TRUE(log.contains("whisper cross_kv: invalid arg (ctx="));

  WhisperKvCache batched;
  ASSERT_TRUE(kv_cache_init_batched(batched, fx.model().backend, kContext, kTEnc, kD, 2, 2, GGML_TYPE_F16));
  EXPECT_EQ(build_step_graph_batched(fx.fresh_ctx(), fx.net(), batched, 16, kTEnc, 2, false).graph, nullptr);
  EXPECT_TRUE(log.contains("whisper step(batched): requires flash path"));
}

struct GrowCase {
  int32_t width, cap, p, expected;
};

TEST(WhisperBatchedSelfMask, WidensByDoublingUpToTheCap) {
  const GrowCase cases[] = {{64, 448, 64, 128}, {64, 448, 300, 448}, {448, 448, 448, 448}, {64, 448, 10, 64},
                            {64, 448, 200, 256}};
  for (const GrowCase& c : cases) {
    BatchedSelfMask mask(c.width, c.cap, 2);
    EXPECT_EQ(mask.grow(c.p), c.expected != c.width) << c.width << " " << c.p;
    EXPECT_EQ(mask.width, c.expected) << c.width << " " << c.p;
    ASSERT_EQ(mask.values.size(), static_cast<size_t>(2 * c.expected));
    if (c.expected == c.width) continue;
    for (int32_t b = 0; b < 2; ++b) {
      EXPECT_EQ(ggml_fp16_to_fp32(mask.values[static_cast<size_t>(b * c.expected + c.p - 1)]), 0.0f);
      EXPECT_TRUE(std::isinf(ggml_fp16_to_fp32(mask.values[static_cast<size_t>(b * c.expected + c.p)])));
    }
  }
}

}  // namespace
}  // namespace zelcor::whisper::test
