// The encoder graph: frame counts through the two causal convolutions, the window masks, which
// blocks carry taps, and the output against the double-precision reference (with the adapter and
// its projection too).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <ggml.h>

#include "models/moonshine_streaming/moonshine_streaming_encode.h"
#include "models/moonshine_streaming/moonshine_streaming_encoder.h"
#include "models/moonshine_streaming/moonshine_streaming_window_mask.h"
#include "moonshine_streaming_fixture.h"
#include "reference_moonshine_streaming.h"
#include "streaming_test_model.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"
#include "zelcor.h"

namespace zelcor::moonshine_streaming::test {
namespace {

using fixture::MoonshineStreamingFixtureSpec;
using testkit::LogCapture;

// Samples whose frames differ in level and spread, so that the per-frame normalisation matters.
std::vector<float> speech_like(size_t n, uint64_t seed) {
  std::vector<float> v = testkit::seeded_values(seed, n, 0.5f);
  for (size_t i = 0; i < n; ++i)
    v[i] = v[i] * (1.0f + static_cast<float>(i % 240) / 120.0f) + 0.01f * (i / 80);
  return v;
}

TEST(MoonshineStreamingFrames, TwoStrideTwoConvolutionsMakeFourFramesOne) {
  MoonshineStreamingHParams hp;
  hp.frame_len = 80;
  const struct {
    int64_t samples;
    int32_t t, t1, t_enc;
  } cases[] = {{80, 1, 1, 1},     {160, 2, 1, 1}, {320, 4, 2, 1}, {400, 5, 3, 2}, {560, 7, 4, 2},
               {1760, 22, 11, 6}, {79, 0, 0, 0},  {120, 0, 0, 0}, {0, 0, 0, 0},   {-80, 0, 0, 0}};
  for (const auto& c : cases) {
    const EncoderFrames f = encoder_frames(hp, c.samples);
    EXPECT_EQ(f.T, c.t) << c.samples;
    EXPECT_EQ(f.T1, c.t1) << c.samples;
    EXPECT_EQ(f.T_enc, c.t_enc) << c.samples;
  }
}

TEST(MoonshineStreamingEncoder, RefusesInputThatIsNotWholeFrames) {
  StreamingModel m(MoonshineStreamingFixtureSpec{});
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const struct {
    int32_t samples;
    const char* message;
  } cases[] = {
      {0, "moonshine_streaming encoder: invalid arg (ctx="},
      {79, "moonshine_streaming encoder: input too short (n_samples=79 → T_enc=0)"},
      {120,
       "moonshine_streaming encoder: n_samples=120 not a multiple of frame_len=80 (caller must right-pad "
       "before "
       "calling)"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    const EncoderGraph g =
        build_encoder_graph(m.fresh_ctx(), m.model().weights, m.model().hp, c.samples, true);
    EXPECT_EQ(g.graph, nullptr) << c.samples;
    EXPECT_TRUE(log.contains(c.message)) << c.message;
  }
  LogCapture log;
  EXPECT_EQ(build_encoder_graph(nullptr, m.model().weights, m.model().hp, 80, true).graph, nullptr);
  EXPECT_TRUE(log.contains("moonshine_streaming encoder: invalid arg (ctx="));

  int32_t t_enc = 0;
  EXPECT_EQ(m.encode(speech_like(80, 2), t_enc).size(), 16u);
  EXPECT_EQ(t_enc, 1);
  EXPECT_EQ(m.encode(speech_like(560, 2), t_enc).size(), 32u);
  EXPECT_EQ(t_enc, 2);
}

// Rows of the mask as text: 'o' open, '.' closed.
std::vector<std::string> mask_rows(int32_t t_enc, int32_t left, int32_t right) {
  std::vector<float> mask(static_cast<size_t>(t_enc * t_enc), 1.0f);
  fill_window_mask(t_enc, left, right, mask.data());
  std::vector<std::string> rows;
  for (int32_t i = 0; i < t_enc; ++i) {
    std::string row;
    for (int32_t j = 0; j < t_enc; ++j) {
      const float v = mask[static_cast<size_t>(i * t_enc + j)];
      row += v == 0.0f ? 'o' : (std::isinf(v) && v < 0 ? '.' : '?');
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(MoonshineStreamingWindowMask, OpensAFrameItsWindowAroundIt) {
  using Rows = std::vector<std::string>;
  const struct {
    int32_t t_enc, left, right;
    Rows rows;
  } cases[] = {
      {4, 2, 2, {"oo..", "ooo.", ".ooo", "..oo"}},
      {4, 1, 1, {"o...", ".o..", "..o.", "...o"}},
      {5, 3, 2, {"oo...", "ooo..", "oooo.", ".oooo", "..ooo"}},
      {4, 9, 1, {"o...", "oo..", "ooo.", "oooo"}},
      {3, 1, 9, {"ooo", ".oo", "..o"}},
      {1, 1, 1, {"o"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mask_rows(c.t_enc, c.left, c.right), c.rows)
        << c.t_enc << " (" << c.left << ", " << c.right << ")";
}

TEST(MoonshineStreamingTaps, EveryBlockUpToEightThenFiveSpreadOut) {
  using Blocks = std::vector<int32_t>;
  const struct {
    int32_t n;
    Blocks tapped;
  } cases[] = {
      {1, {0}},
      {2, {0, 1}},
      {8, {0, 1, 2, 3, 4, 5, 6, 7}},
      {9, {0, 2, 4, 6, 8}},
      {10, {0, 2, 4, 7, 9}},  // 4.5 rounds to the even 4
      {12, {0, 3, 6, 8, 11}},
      {14, {0, 3, 6, 10, 13}},  // 6.5 rounds to the even 6
  };
  for (const auto& c : cases) {
    Blocks got;
    for (int32_t b = -1; b <= c.n; ++b)
      if (is_tap_block(b, c.n)) got.push_back(b);
    EXPECT_EQ(got, c.tapped) << c.n << " blocks";
  }
}

std::vector<std::string> names_of(const std::vector<ggml_tensor*>& tensors) {
  std::vector<std::string> names;
  for (const ggml_tensor* t : tensors) names.emplace_back(ggml_get_name(t));
  return names;
}

TEST(MoonshineStreamingTaps, TheGraphNamesItsInputsAndTaps) {
  MoonshineStreamingFixtureSpec spec;
  spec.enc_n_layers = 12;
  spec.sliding_windows.assign(24, 2);
  StreamingModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const EncoderGraph g = build_encoder_graph(m.fresh_ctx(), m.model().weights, m.model().hp, 560, true);
  ASSERT_NE(g.graph, nullptr);
  EXPECT_EQ(g.T_enc, 2);
  EXPECT_STREQ(ggml_get_name(g.audio), "enc.audio.in");
  EXPECT_EQ(g.audio->ne[0], 560);
  EXPECT_EQ(names_of(g.taps),
            (std::vector<std::string>{
                "enc.audio.in", "enc.embedder.cmvn.out", "enc.embedder.comp.out", "enc.embedder.linear.out",
                "enc.embedder.conv1.out", "enc.embedder.conv2.out", "enc.block.0.out", "enc.block.3.out",
                "enc.block.6.out", "enc.block.8.out", "enc.block.11.out", "enc.final"}));
  ASSERT_EQ(g.masks.size(), 12u);
  EXPECT_STREQ(ggml_get_name(g.masks[11]), "enc.swa_mask.11");
  EXPECT_EQ(g.masks[11]->type, GGML_TYPE_F32);
  EXPECT_EQ(g.masks[11]->ne[0], 2);
  EXPECT_EQ(g.masks[11]->ne[1], 2);
  EXPECT_STREQ(ggml_get_name(g.output), "enc.final");
  EXPECT_EQ(g.output->ne[0], 16);
  EXPECT_EQ(g.output->ne[1], 2);
}

// The embedder alone and then the blocks alone on its output (as a stream runs them) give the whole
// encoder's output; each part refuses what it cannot take.
TEST(MoonshineStreamingEncoderParts, TheEmbedderThenTheBlocksAreTheWholeEncoder) {
  StreamingModel m(MoonshineStreamingFixtureSpec{});
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const int32_t e = static_cast<int32_t>(m.model().hp.enc_d_model);
  for (const int32_t frames : {1, 7, 22}) {
    const std::vector<float> audio = speech_like(static_cast<size_t>(frames) * 80, 3);
    const int32_t n = static_cast<int32_t>(audio.size());
    std::vector<float> whole, features, blocks;
    int32_t t_whole = 0, t_features = 0, t_blocks = 0;
    ASSERT_EQ(encode_window(m.session(), m.model(), audio.data(), n, false, whole, t_whole), ZELCOR_OK);
    ASSERT_EQ(encode_window(m.session(), m.model(), audio.data(), n, false, features, t_features,
                            EncoderPart::Embedder),
              ZELCOR_OK);
    ASSERT_EQ(t_features, t_whole) << frames;
    ASSERT_EQ(features.size(), static_cast<size_t>(e * t_whole)) << frames;
    ASSERT_EQ(encode_window(m.session(), m.model(), features.data(), t_features, false, blocks, t_blocks,
                            EncoderPart::Blocks),
              ZELCOR_OK);
    ASSERT_EQ(t_blocks, t_whole) << frames;
    ASSERT_EQ(blocks.size(), whole.size()) << frames;
    for (size_t i = 0; i < whole.size(); ++i)
      ASSERT_NEAR(blocks[i], whole[i], 1e-5 * (1.0 + std::abs(whole[i]))) << frames << " frames, value " << i;
  }
  const EncoderGraph blocks = build_encoder_graph(m.fresh_ctx(), m.model().weights, m.model().hp, 3, true,
                                                  EncoderPart::Blocks);
  ASSERT_NE(blocks.graph, nullptr);
  EXPECT_STREQ(ggml_get_name(blocks.audio), "enc.features.in");
  EXPECT_EQ(blocks.masks.size(), m.model().weights.enc_blocks.size());
  EXPECT_STREQ(ggml_get_name(blocks.output), "enc.final");
  const EncoderGraph embedder = build_encoder_graph(m.fresh_ctx(), m.model().weights, m.model().hp, 560, true,
                                                    EncoderPart::Embedder);
  ASSERT_NE(embedder.graph, nullptr);
  EXPECT_TRUE(embedder.masks.empty());
  EXPECT_EQ(embedder.output->ne[1], 2);
  LogCapture log;
  EXPECT_EQ(build_encoder_graph(m.fresh_ctx(), m.model().weights, m.model().hp, 120, true, EncoderPart::Embedder)
                .graph,
            nullptr);
  EXPECT_EQ(build_encoder_graph(m.fresh_ctx(), m.model().weights, m.model().hp, 0, true, EncoderPart::Blocks).graph,
            nullptr);
}

struct ParityCase {
  const char* name;
  std::function<void(MoonshineStreamingFixtureSpec&)> edit;
  bool flash;
  double tolerance;
};

void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

class StreamingEncoderParity : public ::testing::TestWithParam<ParityCase> {};

// 22 input frames give 11 and then 6 encoder frames, so both causal convolutions pad and the second
// rounds up; the windows (3, 2) leave most pairs of the 6 frames apart.
TEST_P(StreamingEncoderParity, MatchesTheReference) {
  const ParityCase& c = GetParam();
  MoonshineStreamingFixtureSpec spec;
  c.edit(spec);
  StreamingModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  m.session().encoder_flash = c.flash;
  const std::vector<float> audio = speech_like(22 * size_t{spec.frame_len}, 11);
  int32_t t_enc = 0;
  const std::vector<float> encoded = m.encode(audio, t_enc);
  ASSERT_EQ(t_enc, 6);
  const std::vector<double> expected = reference_encoder(spec, audio);
  EXPECT_LT(testkit::ref::max_relative_error(encoded, expected, 1.0), c.tolerance);

  // Through the adapter at positions 5 ... 10, projected when the file has the projection.
  const std::vector<float> adapted = m.adapt(encoded, 5);
  ASSERT_EQ(adapted.size(), size_t{spec.adapter_has_proj ? spec.dec_d_model : spec.enc_d_model} * 6);
  EXPECT_LT(testkit::ref::max_relative_error(adapted, reference_adapter(spec, expected, 5), 1.0),
            c.tolerance);
}

void with_projection(MoonshineStreamingFixtureSpec& s) {
  s.adapter_has_proj = true;
  s.dec_n_heads = 3;
  s.dec_d_model = 24;
}

INSTANTIATE_TEST_SUITE_P(
    Variants, StreamingEncoderParity,
    ::testing::Values(
        ParityCase{"flash", [](auto&) {}, true, 1e-4}, ParityCase{"explicit", [](auto&) {}, false, 1e-4},
        ParityCase{"adapter_projection", with_projection, true, 1e-4},
        ParityCase{"adapter_projection_explicit", with_projection, false, 1e-4},
        ParityCase{"windows_per_layer",
                   [](auto& s) {
                     s.sliding_windows = {1, 1, 4, 3};
                   },
                   true, 1e-4},
        ParityCase{"attention_narrower_than_width", [](auto& s) { s.enc_head_dim = 4; }, true, 1e-4},
        ParityCase{"heads_padded", [](auto& s) { s.pad_head_dim_to_multiple_of = 16; }, true, 1e-4},
        ParityCase{"heads_padded_explicit", [](auto& s) { s.pad_head_dim_to_multiple_of = 16; }, false, 1e-4},
        ParityCase{"wide_normalisation_epsilon", [](auto& s) { s.cmvn_eps = 0.5f; }, true, 1e-4},
        ParityCase{"one_layer",
                   [](auto& s) {
                     s.enc_n_layers = 1;
                     s.sliding_windows = {2, 2};
                   },
                   true, 1e-4},
        ParityCase{"f16",
                   [](auto& s) {
                     s.matrix_type = GGML_TYPE_F16;
                     s.conv_type = GGML_TYPE_F16;
                   },
                   true, 2e-2},
        ParityCase{"q8_0",
                   [](auto& s) {
                     s.enc_d_model = s.dec_d_model = s.enc_ffn_dim = 32;
                     s.enc_head_dim = s.dec_head_dim = 16;
                     s.frame_len = 64;
                     s.matrix_type = GGML_TYPE_Q8_0;
                     s.conv_type = GGML_TYPE_F16;
                   },
                   true, 5e-2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MoonshineStreamingHeadPadding, LeavesTheOutputUnchanged) {
  MoonshineStreamingFixtureSpec spec;
  StreamingModel plain(spec);
  spec.pad_head_dim_to_multiple_of = 64;
  StreamingModel padded(spec);
  ASSERT_EQ(plain.load_status(), ZELCOR_OK);
  ASSERT_EQ(padded.load_status(), ZELCOR_OK);
  const std::vector<float> audio = speech_like(880, 12);
  int32_t t_plain = 0, t_padded = 0;
  const std::vector<float> a = plain.encode(audio, t_plain), b = padded.encode(audio, t_padded);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_FALSE(a.empty());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5) << i;
}

}  // namespace
}  // namespace zelcor::moonshine_streaming::test
