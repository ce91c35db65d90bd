// Stacking of mel frames, the encoder's position and mask inputs, and the encoder against a
// double-precision reference built from the block-attention layer reference: the CTC bypass after
// layer n_layers / 2 - 1, the concatenation of the listed (1-based) layers, block boundaries.
#include <ggml.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "granite_layer_reference.h"
#include "granite_speech_test_support.h"
#include "models/granite_speech/granite_speech_encode.h"
#include "models/granite_speech/granite_speech_encoder.h"
#include "models/granite_speech/granite_speech_features.h"
#include "testkit/gguf_fixture.h"

namespace zelcor::granite::test {
namespace {

namespace lref = granite_conformer::reference;
using fixture::GraniteSpeechFixture;
using fixture::GraniteSpeechFixtureSpec;
using fixture::make_granite_speech_fixture;

TEST(GraniteSpeechStacking, PairsOfMelFramesFormOneRowAndAnOddLastFrameIsDropped) {
  LoadedGranite m(make_granite_speech_fixture().file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const MelFrontend& frontend = *m.model().frontend;
  for (int64_t n : {1600, 1760, 3200, 480}) {
    const std::vector<float> audio =
        testkit::seeded_values(static_cast<uint64_t>(n), static_cast<size_t>(n), 0.3f);
    std::vector<float> mel;
    int32_t mels = 0, frames = 0;
    ASSERT_EQ(frontend.compute(audio.data(), static_cast<uint64_t>(n), mel, mels, frames, 1, 0), 0);
    std::vector<float> stacked;
    int32_t t = -1;
    ASSERT_EQ(stack_mel_frames(frontend, audio.data(), n, 1, stacked, t), ZELCOR_OK) << n;
    EXPECT_EQ(t, frames / 2) << n;
    ASSERT_EQ(stacked.size(), static_cast<size_t>(t) * 80u) << n;
    for (int32_t i = 0; i < t; ++i)
      for (int32_t half = 0; half < 2; ++half)
        for (int32_t b = 0; b < mels; ++b)
          ASSERT_EQ(stacked[(static_cast<size_t>(i) * 2 + half) * 40 + b], mel[b * frames + 2 * i + half])
              << n << " row " << i << " frame " << half << " band " << b;
  }
}

TEST(GraniteSpeechStacking, TooLittleAudioIsRefused) {
  LoadedGranite m(make_granite_speech_fixture().file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const MelFrontend& frontend = *m.model().frontend;
  const std::vector<float> audio(200, 0.1f);
  std::vector<float> stacked{1.0f};
  int32_t t = 7;
  EXPECT_EQ(stack_mel_frames(frontend, nullptr, 200, 1, stacked, t), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(stack_mel_frames(frontend, audio.data(), 0, 1, stacked, t), ZELCOR_ERR_INVALID_ARGUMENT);
  // 200 samples give two mel frames, of which the front end keeps one.
  EXPECT_EQ(stack_mel_frames(frontend, audio.data(), 200, 1, stacked, t), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(t, 7) << "untouched on a refusal";
}

struct TableCase {
  int64_t t;
  int64_t n_blocks, last_len;
  bool zero_pad;
};

TEST(GraniteSpeechEncoderInputs, PositionRowsAndTheLastBlocksMask) {
  const GraniteSpeechFixture fx = make_granite_speech_fixture();
  LoadedGranite m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const GraniteHparams& hp = m.model().hp;
  EXPECT_EQ(encoder_input_tables(hp, 8).pos_rows, (std::vector<int32_t>{11, 10, 9, 8, 7, 6, 5}))
      << "distance 3 first, -3 last, centred on row max_pos_emb";
  const TableCase cases[] = {
      {8, 2, 4, false}, {9, 3, 1, true}, {6, 2, 2, true}, {3, 1, 3, true}, {4, 1, 4, false}};
  for (const TableCase& c : cases) {
    ggml_init_params init{8u << 20, nullptr, true};
    ggml_context* ctx = ggml_init(init);
    const GraniteEncoderGraph g = build_encoder_graph(ctx, m.model().weights, hp, c.t);
    ASSERT_NE(g.graph, nullptr) << c.t;
    EXPECT_EQ(g.n_blocks, c.n_blocks) << c.t;
    EXPECT_EQ(g.last_block_len, c.last_len) << c.t;
    EXPECT_EQ(g.zero_pad != nullptr, c.zero_pad) << c.t;
    if (g.zero_pad != nullptr) {
      EXPECT_EQ(g.zero_pad->ne[1], c.n_blocks * 4 - c.t) << c.t;
    }
    EXPECT_EQ(g.out->ne[0], 32) << "the last layer after the one listed layer";
    EXPECT_EQ(g.out->ne[1], c.t);
    ggml_free(ctx);

    const std::vector<float> mask = encoder_input_tables(hp, c.t).block_mask;
    ASSERT_EQ(mask.size(), static_cast<size_t>(c.n_blocks * 16)) << c.t;
    for (int64_t b = 0; b < c.n_blocks; ++b)
      for (int64_t q = 0; q < 4; ++q)
        for (int64_t k = 0; k < 4; ++k) {
          const bool hidden = b == c.n_blocks - 1 && k >= c.last_len;
          const float v = mask[static_cast<size_t>((b * 4 + q) * 4 + k)];
          if (hidden) {
            EXPECT_LE(v, -1e30f) << c.t << " block " << b << " query " << q << " key " << k;
          } else {
            EXPECT_EQ(v, 0.0f) << c.t << " block " << b << " query " << q << " key " << k;
          }
        }
  }
}

lref::LayerWeights reference_layer(const GraniteSpeechFixture& fx, int l) {
  const std::string p = "enc.blocks." + std::to_string(l) + ".";
  auto v = [&](const char* suffix) { return tensor_values(fx, p + suffix); };
  lref::LayerWeights w;
  w.norm_ff1_w = v("norm_ff1.weight"), w.norm_ff1_b = v("norm_ff1.bias");
  w.ff1_up_w = v("ff1.up.weight"), w.ff1_up_b = v("ff1.up.bias");
  w.ff1_down_w = v("ff1.down.weight"), w.ff1_down_b = v("ff1.down.bias");
  w.norm_attn_w = v("norm_attn.weight"), w.norm_attn_b = v("norm_attn.bias");
  w.wq = v("attn.q.weight"), w.wkv = v("attn.kv.weight"), w.rel_pos_emb = v("attn.rel_pos_emb.weight");
  w.wo = v("attn.out.weight"), w.bo = v("attn.out.bias");
  w.norm_conv_w = v("norm_conv.weight"), w.norm_conv_b = v("norm_conv.bias");
  w.pw1_w = v("conv.pointwise1.weight"), w.pw1_b = v("conv.pointwise1.bias");
  w.dw_w = v("conv.depthwise.weight");
  const lref::Vec gamma = v("conv.bn.weight"), beta = v("conv.bn.bias"), mean = v("conv.bn.running_mean"),
                  var = v("conv.bn.running_var");
  for (size_t c = 0; c < gamma.size(); ++c) {
    w.bn_scale.push_back(gamma[c] / std::sqrt(var[c] + 1e-5));
    w.bn_shift.push_back(beta[c] - mean[c] * w.bn_scale.back());
  }
  w.pw2_w = v("conv.pointwise2.weight"), w.pw2_b = v("conv.pointwise2.bias");
  w.norm_ff2_w = v("norm_ff2.weight"), w.norm_ff2_b = v("norm_ff2.bias");
  w.ff2_up_w = v("ff2.up.weight"), w.ff2_up_b = v("ff2.up.bias");
  w.ff2_down_w = v("ff2.down.weight"), w.ff2_down_b = v("ff2.down.bias");
  w.norm_out_w = v("norm_post.weight"), w.norm_out_b = v("norm_post.bias");
  return w;
}

// The encoder over T stacked rows: frame-major [encoder_hidden_size, T].
std::vector<double> reference_encoder(const GraniteSpeechFixtureSpec& spec, const GraniteSpeechFixture& fx,
                                      const std::vector<float>& mel, int64_t t) {
  const lref::Dims dims{static_cast<int>(spec.enc_hidden),
                        static_cast<int>(spec.enc_heads),
                        static_cast<int>(spec.enc_head_dim),
                        static_cast<int>(spec.enc_hidden * spec.ff_mult),
                        static_cast<int>(spec.enc_hidden * spec.conv_expansion),
                        static_cast<int>(spec.conv_kernel),
                        static_cast<int>(spec.context_size),
                        static_cast<int>(spec.enc_max_pos_emb)};
  const std::vector<int32_t> cat = spec.cat_hidden_layers.value_or(std::vector<int32_t>{});
  lref::Frames x;
  for (int64_t f = 0; f < t; ++f)
    x.push_back(
        lref::affine(tensor_values(fx, "enc.input_linear.weight"), tensor_values(fx, "enc.input_linear.bias"),
                     lref::Vec(mel.begin() + f * spec.input_dim, mel.begin() + (f + 1) * spec.input_dim)));
  std::vector<lref::Frames> kept;
  const int n = static_cast<int>(spec.enc_layers);
  for (int l = 0; l < n; ++l) {
    x = lref::layer(x, t, false, reference_layer(fx, l), dims).out;
    if (std::find(cat.begin(), cat.end(), l + 1) != cat.end()) kept.push_back(x);
    if (l + 1 != n / 2) continue;
    for (lref::Vec& frame : x) {
      lref::Vec p = lref::affine(tensor_values(fx, "enc.ctc_proj.weight"),
                                 tensor_values(fx, "enc.ctc_proj.bias"), frame);
      const double top = *std::max_element(p.begin(), p.end());
      double sum = 0;
      for (double& e : p) sum += (e = std::exp(e - top));
      for (double& e : p) e /= sum;
      const lref::Vec back = lref::affine(tensor_values(fx, "enc.ctc_bypass.weight"),
                                          tensor_values(fx, "enc.ctc_bypass.bias"), p);
      for (size_t i = 0; i < frame.size(); ++i) frame[i] += back[i];
    }
  }
  kept.push_back(x);
  std::vector<double> out;
  for (int64_t f = 0; f < t; ++f)
    for (const lref::Frames& part : kept) out.insert(out.end(), part[f].begin(), part[f].end());
  return out;
}

struct EncoderCase {
  const char* name;
  std::function<void(GraniteSpeechFixtureSpec&)> change;
  int64_t t;
  double tolerance;
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class GraniteSpeechEncoderParity : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(GraniteSpeechEncoderParity, EncoderOutputMatchesTheReference) {
  const EncoderCase& c = GetParam();
  GraniteSpeechFixtureSpec spec;
  if (c.change) c.change(spec);
  const GraniteSpeechFixture fx = make_granite_speech_fixture(spec);
  LoadedGranite m(fx.file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> mel = testkit::seeded_values(77, static_cast<size_t>(c.t) * spec.input_dim, 1.5f);
  AudioEncoding enc;
  ASSERT_EQ(encode_audio(m.session(), m.model(), mel, static_cast<int32_t>(c.t), "granite run", false, enc),
            ZELCOR_OK);
  EXPECT_EQ(enc.t_enc, c.t);
  EXPECT_LT(worst_error(enc.encoder_out, reference_encoder(spec, fx, mel, c.t)), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, GraniteSpeechEncoderParity,
                         ::testing::Values(EncoderCase{"whole_blocks_bypass_after_layer_0", nullptr, 8, 1e-4},
                                           EncoderCase{"one_frame_in_the_last_block", nullptr, 9, 1e-4},
                                           EncoderCase{"half_a_last_block", nullptr, 6, 1e-4},
                                           EncoderCase{"one_layer_no_bypass",
                                                       [](GraniteSpeechFixtureSpec& s) {
                                                         s.enc_layers = 1;
                                                         s.cat_hidden_layers.reset();
                                                       },
                                                       7, 1e-4},
                                           EncoderCase{"three_layers_two_listed",
                                                       [](GraniteSpeechFixtureSpec& s) {
                                                         s.enc_layers = 3;
                                                         s.cat_hidden_layers = std::vector<int32_t>{2, 1};
                                                       },
                                                       5, 1e-4},
                                           EncoderCase{"kept_before_the_bypass_of_its_layer",
                                                       [](GraniteSpeechFixtureSpec& s) {
                                                         s.enc_layers = 4;
                                                         s.cat_hidden_layers = std::vector<int32_t>{2};
                                                       },
                                                       6, 1e-4},
                                           EncoderCase{"empty_list_last_layer_alone",
                                                       [](GraniteSpeechFixtureSpec& s) {
                                                         s.cat_hidden_layers = std::vector<int32_t>{};
                                                       },
                                                       5, 1e-4},
                                           EncoderCase{"f16_weights",
                                                       [](GraniteSpeechFixtureSpec& s) {
                                                         s.enc_matrix_type = GGML_TYPE_F16;
                                                         s.conv_type = GGML_TYPE_F16;
                                                       },
                                                       9, 1e-2}),
                         [](const ::testing::TestParamInfo<EncoderCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zelcor::granite::test
