// The encoder graph and the decoder's prompt pass against the double-precision references of the
// file's values, and a whole greedy run against the references' greedy decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "canary_fixture.h"
#include "canary_reference.h"
#include "core/encdec/enc_dec_graphs.h"
#include "core/encdec/enc_dec_session.h"
#include "models/canary/canary_arch.h"
#include "models/canary/canary_encode.h"
#include "models/canary/canary_model.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"
#include "zelcor.h"

namespace zelcor::canary::test {
namespace {

using fixture::CanaryFixtureSpec;
using testkit::LoadedModel;

// Largest |actual - expected| over the largest |expected|.
double relative_error(const std::vector<float>& actual, const std::vector<double>& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  double worst = 0.0, peak = 0.0;
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    worst = std::max(worst, std::abs(actual[i] - expected[i]));
    peak = std::max(peak, std::abs(expected[i]));
  }
  return worst / std::max(peak, 1e-9);
}

CanarySession& canary_session(LoadedModel& m) { return *static_cast<CanarySession*>(m.session); }
const CanaryModel& canary_model(const LoadedModel& m) { return *static_cast<const CanaryModel*>(m.model); }

struct EncoderCase {
  const char* name;
  bool projection;
  bool flash;
  const char* switch_on;  // a convolution kernel switch set for the run, or null
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class EncoderParity : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderParity, MatchesTheReference) {
  const EncoderCase& c = GetParam();
  CanaryFixtureSpec spec;
  if (c.projection) {
    spec.enc_d_model = 32;
    spec.enc_n_heads = 4;
    spec.encoder_decoder_proj = true;
  }
  LoadedModel m(fixture::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  CanarySession& session = canary_session(m);
  session.encoder_flash = c.flash;
  const std::vector<float> audio = testkit::seeded_values(11, 16000, 0.2f);
  int32_t mels = 0, frames = 0;
  ASSERT_EQ(canary_model(m).frontend->compute(audio.data(), audio.size(), session.mel, mels, frames, 1, 0),
            0);
  if (c.switch_on != nullptr) setenv(c.switch_on, "1", 1);
  std::vector<float> out;
  int32_t t_enc = 0;
  const int status =
      canary_encode_to_host(session, canary_model(m), session.mel, frames, out, t_enc, "canary run", nullptr);
  if (c.switch_on != nullptr) unsetenv(c.switch_on);
  ASSERT_EQ(status, ZELCOR_OK);
  int64_t ref_frames = 0;
  const std::vector<double> expected = reference_encoder(spec, session.mel, frames, &ref_frames);
  EXPECT_EQ(t_enc, ref_frames);
  ASSERT_EQ(out.size(), static_cast<size_t>(spec.dec_d_model) * static_cast<size_t>(t_enc));
  EXPECT_LT(relative_error(out, expected), 5e-4);
}

INSTANTIATE_TEST_SUITE_P(Variants, EncoderParity,
                         ::testing::Values(EncoderCase{"native", false, false, nullptr},
                                           EncoderCase{"projected", true, false, nullptr},
                                           EncoderCase{"flash", false, true, nullptr},
                                           EncoderCase{"im2col_depthwise", false, false,
                                                       "ZELCOR_CONV_NO_DIRECT_DW"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The prompt pass's full logits (log-softmaxed) over a cross cache of seeded encoder output.
TEST(DecoderParity, PromptLogitsMatchTheReference) {
  for (const char* activation : {"relu", "silu"}) {
    CanaryFixtureSpec spec;
    spec.activation = activation;
    spec.scale = 0.6f;
    LoadedModel m(fixture::make_canary_fixture(spec));
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    CanarySession& session = canary_session(m);
    const CanaryModel& model = canary_model(m);
    constexpr int32_t kFrames = 5;
    const std::vector<float> enc =
        testkit::seeded_values(77, static_cast<size_t>(spec.dec_d_model * kFrames), 1.0f);
    const std::vector<int32_t> tokens = {3, 2, 4, 5, 6, 8, 10, 11, 12, 22};
    EncDecKvCache cache;
    ASSERT_TRUE(
        kv_cache_init(cache, model.backend, 16, kFrames, spec.dec_d_model, 2, GGML_TYPE_F32, "canary"));
    ASSERT_EQ(ensure_scheduler(session, model, "test"), ZELCOR_OK);
    ASSERT_TRUE(new_compute_ctx(session, 8u << 20));
    const CrossKvGraph cross = build_cross_kv_graph(session.scratch_ctx, *model.decoder, cache, kFrames);
    ASSERT_NE(cross.graph, nullptr);
    ggml_backend_sched_reset(session.scratch_sched);
    ASSERT_TRUE(ggml_backend_sched_alloc_graph(session.scratch_sched, cross.graph));
    ggml_backend_tensor_set(cross.encoder_out, enc.data(), 0, enc.size() * sizeof(float));
    ASSERT_EQ(ggml_backend_sched_graph_compute(session.scratch_sched, cross.graph), GGML_STATUS_SUCCESS);

    ASSERT_TRUE(new_compute_ctx(session, 8u << 20));
    const auto n = static_cast<int32_t>(tokens.size());
    const DecoderPromptGraph g =
        build_decoder_graph_kv(session.scratch_ctx, *model.decoder, cache, n, 0, kFrames, false, false);
    ASSERT_NE(g.graph, nullptr);
    ggml_backend_sched_reset(session.scratch_sched);
    ASSERT_TRUE(ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph));
    std::vector<int32_t> positions(tokens.size());
    for (int32_t i = 0; i < n; ++i) positions[static_cast<size_t>(i)] = i;
    ggml_backend_tensor_set(g.token_ids, tokens.data(), 0, tokens.size() * sizeof(int32_t));
    ggml_backend_tensor_set(g.pos_ids, positions.data(), 0, positions.size() * sizeof(int32_t));
    const std::vector<float> mask = causal_mask_values(n, 0);
    ggml_backend_tensor_set(g.causal_mask, mask.data(), 0, mask.size() * sizeof(float));
    ASSERT_EQ(ggml_backend_sched_graph_compute(session.scratch_sched, g.graph), GGML_STATUS_SUCCESS);
    std::vector<float> logits(static_cast<size_t>(ggml_nelements(g.logits)));
    ggml_backend_tensor_get(g.logits, logits.data(), 0, logits.size() * sizeof(float));

    std::vector<double> expected = reference_decoder(spec, tokens, testkit::ref::to_double(enc), kFrames);
    const int64_t V = spec.vocab_size;
    for (int32_t r = 0; r < n; ++r) {
      const auto row = expected.begin() + r * V;
      const double top = *std::max_element(row, row + V);
      double sum = 0.0;
      for (auto it = row; it != row + V; ++it) sum += std::exp(*it - top);
      for (auto it = row; it != row + V; ++it) *it = *it - top - std::log(sum);
    }
    EXPECT_LT(relative_error(logits, expected), 1e-4) << activation;
    // Two layers: layer 0 is the first, layer 1 the middle and the last.
    std::vector<std::string> names;
    for (const ggml_tensor* t : g.taps.blocks) names.emplace_back(ggml_get_name(t));
    EXPECT_EQ(names, (std::vector<std::string>{"dec.layer.0.self_attn.out", "dec.layer.0.cross_attn.out",
                                               "dec.layer.0.ffn.out", "dec.layer.1.self_attn.out",
                                               "dec.layer.1.cross_attn.out", "dec.layer.1.ffn.out"}));
    kv_cache_free(cache);
    session.free_run_scratch();
  }
}

// A whole run decodes as the references do: a short context keeps the decode to three tokens.
TEST(RunParity, GreedyTokensOfTheReferences) {
  CanaryFixtureSpec spec;
  spec.scale = 0.6f;
  LoadedModel m(fixture::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  CanarySession& session = canary_session(m);
  session.n_ctx = 12;
  const std::vector<float> audio = testkit::seeded_values(5, 12000, 0.2f);
  zelcor_run_params p{};
  p.struct_size = sizeof(p);
  p.language = "en";
  p.keep_special_tags = true;
  const int status = canary_ops().run(m.session, audio.data(), static_cast<int>(audio.size()), &p);
  ASSERT_TRUE(status == ZELCOR_OK || status == ZELCOR_ERR_OUTPUT_TRUNCATED) << status;

  int64_t frames = 0;
  const std::vector<double> enc =
      reference_encoder(spec, session.mel, static_cast<int64_t>(session.mel.size() / 128), &frames);
  const std::vector<int32_t> prompt = {3, 2, 4, 5, 5, 8, 10, 11, 12};
  const std::vector<int32_t> tokens = reference_greedy(spec, prompt, enc, frames, 3);
  ASSERT_FALSE(tokens.empty());
  const std::string expected =
      canary_model(m).vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size()));
  EXPECT_EQ(session.raw_text, expected);
}

}  // namespace
}  // namespace zelcor::canary::test
