// The encoder's log-probabilities against the double-precision reference, from the reference front
// end's features, for the weight types the model files use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core/frontend/tests/frontend_reference.h"
#include "core/weights/panel_weights.h"
#include "models/sensevoice/sensevoice_model.h"
#include "reference_encoder.h"
#include "sensevoice_fixture.h"
#include "sensevoice_test_support.h"
#include "testkit/panel_backend.h"

namespace zelcor::sensevoice::test {
namespace {

using fixture::SenseVoiceFixtureSpec;

struct ParityCase {
  const char* name;
  std::function<void(SenseVoiceFixtureSpec&)> change;
  const char* language;
  int32_t itn;
  int32_t language_row;
  int32_t textnorm_row;
  double tolerance;
};

void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

// Square widths of whole quantisation blocks: d_input = num_mels x lfr_m = d_model = d_ff = `width`.
void blocks_of(SenseVoiceFixtureSpec& s, uint32_t width, uint32_t num_mels, ggml_type type) {
  s.d_model = s.d_input = s.d_ff = width;
  s.num_mels = num_mels;
  s.lfr_m = width / num_mels;
  s.n_heads = 4;
  s.n_blocks = 2;
  s.matrix_type = type;
  s.scale = 0.1f;  // smaller weights keep 256-wide products from saturating the softmaxes
}

KaldiFbankConfig reference_config(const SenseVoiceFixtureSpec& s) {
  KaldiFbankKeys keys;
  keys.num_mels = static_cast<int32_t>(s.num_mels);
  keys.sample_rate = static_cast<int32_t>(s.sample_rate);
  keys.win_length = static_cast<int32_t>(s.win_length);
  keys.hop_length = static_cast<int32_t>(s.hop_length);
  keys.lfr_m = static_cast<int32_t>(s.lfr_m);
  keys.lfr_n = static_cast<int32_t>(s.lfr_n);
  return kaldi_fbank_config(keys, static_cast<int32_t>(s.d_input),
                            fixture::fixture_tensor_values(s, "frontend.cmvn.shift"),
                            fixture::fixture_tensor_values(s, "frontend.cmvn.scale"));
}

class SenseVoiceEncoderParity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(SenseVoiceEncoderParity, LogProbabilitiesMatchTheReference) {
  const ParityCase& c = GetParam();
  SenseVoiceFixtureSpec spec;
  c.change(spec);
  LoadedModel m(fixture::make_sensevoice_fixture(spec), 2);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = noise_audio(9600, 11);
  const zelcor_run_params params = run_params(c.language, c.itn);
  ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &params), ZELCOR_OK);
  const std::vector<float>& got = static_cast<SenseVoiceSession*>(m.session)->log_probs;

  const zelcor::test::ReferenceMatrix features = zelcor::test::reference_kaldi(reference_config(spec), audio);
  ASSERT_EQ(features.cols, spec.d_input);
  const std::vector<double> want = reference_log_probs(spec, features.values, c.language_row, c.textnorm_row);
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(want.size(), (features.rows + 4) * fixture::fixture_pieces().size());
  double worst = 0.0;
  for (size_t i = 0; i < want.size(); ++i)
    worst = std::max(worst, std::abs(got[i] - want[i]) / std::max(1.0, std::abs(want[i])));
  EXPECT_LT(worst, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SenseVoiceEncoderParity,
    ::testing::Values(ParityCase{"f32_auto_language", [](auto&) {}, nullptr, 0, 0, 14, 1e-5},
                      ParityCase{"f32_yue_without_itn", [](auto&) {}, "yue", 1, 7, 15, 1e-5},
                      ParityCase{"f32_no_language_with_itn", [](auto&) {}, nullptr, 2, 0, 14, 1e-5},
                      ParityCase{"f32_without_tp_layers",
                                 [](auto& s) {
                                   s.n_blocks = 2;
                                   s.tp_blocks = 0;
                                 },
                                 "zh", 0, 3, 14, 1e-5},
                      ParityCase{"f16_products_and_memory",
                                 [](auto& s) {
                                   s.matrix_type = GGML_TYPE_F16;
                                   s.fsmn_type = GGML_TYPE_F16;
                                 },
                                 "en", 0, 4, 14, 5e-3},
                      ParityCase{"q8_0_products", [](auto& s) { blocks_of(s, 32, 16, GGML_TYPE_Q8_0); }, "ko",
                                 1, 12, 15, 1e-2},
                      ParityCase{"q4_k_products", [](auto& s) { blocks_of(s, 256, 64, GGML_TYPE_Q4_K); },
                                 "ja", 0, 11, 14, 5e-2},
                      ParityCase{"q5_k_products", [](auto& s) { blocks_of(s, 256, 64, GGML_TYPE_Q5_K); },
                                 "zh", 1, 3, 15, 5e-2},
                      ParityCase{"q6_k_products", [](auto& s) { blocks_of(s, 256, 64, GGML_TYPE_Q6_K); },
                                 "en", 0, 4, 14, 5e-2}),
    [](const auto& info) { return std::string(info.param.name); });

// Wherever the CPU module holds panels, every layer's attention and feed-forward matrices are held in
// its product layout (F32 ones as panels, quantised ones as interleaved rows), so that the parity cases
// above run on it; the memory kernels are convolved and stay rows.
TEST(SenseVoiceProductWeights, AreHeldInTheProductLayoutWhereTheCpuHoldsPanels) {
  const bool holds = testkit::backend_holds_panels();
  for (const auto& [width, mels, type] : {std::tuple{64u, 16u, GGML_TYPE_F32}, std::tuple{32u, 16u, GGML_TYPE_Q8_0},
                                          std::tuple{256u, 64u, GGML_TYPE_Q4_K}}) {
    SCOPED_TRACE(ggml_type_name(type));
    SenseVoiceFixtureSpec spec;
    blocks_of(spec, width, mels, type);
    spec.tp_blocks = 1;
    LoadedModel m(fixture::make_sensevoice_fixture(spec), 1);
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    const sanm::SanmStackWeights& w = static_cast<const SenseVoiceModel*>(m.model)->weights.encoder;
    for (const sanm::SanmLayer* l : {&w.first, &w.layers[0], &w.tp_layers[0]}) {
      for (const ggml_tensor* t : {l->qkv_w, l->att_out_w, l->ffn_w1, l->ffn_w2}) {
        EXPECT_EQ(t->type, type) << ggml_get_name(t);
        EXPECT_EQ(held_as_panels(t), holds) << ggml_get_name(t);
      }
      EXPECT_FALSE(held_as_panels(l->fsmn_w));
    }
  }
}

}  // namespace
}  // namespace zelcor::sensevoice::test
