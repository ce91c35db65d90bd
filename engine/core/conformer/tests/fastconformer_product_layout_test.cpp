// The FastConformer encoder's product weights held in the CPU backend's product layout, as the
// architectures that run the encoder load them: F32 ones as panels and quantised ones as interleaved
// rows wherever the CPU module holds panels (the quantised kernels need AVX2). The encoder output
// equals that of the same file loaded in the plain layout, up to the products' summation order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include "core/conformer/fastconformer_encoder.h"
#include "core/weights/panel_weights.h"
#include "loaded_fastconformer.h"
#include "testkit/fastconformer_fixture.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "testkit/panel_backend.h"
#include "zelcor.h"

namespace zelcor::conformer_layout_test {
namespace {

// Rows of 256 hold whole Q4_K blocks; the subsampling's output projection (rows of 8) stays F32.
constexpr int64_t kMels = 16, kChannels = 4, kModel = 256, kHeads = 4, kFeedForward = 512, kKernel = 5, kLayers = 2;
constexpr int32_t kFrames = 61;
constexpr size_t kNodes = 8192;

testkit::FastConformerFixtureDims fixture_dims(ggml_type matrix_type) {
  testkit::FastConformerFixtureDims d;
  d.n_layers = kLayers;
  d.d_model = kModel;
  d.n_heads = kHeads;
  d.d_ff = kFeedForward;
  d.conv_kernel = kKernel;
  d.channels = kChannels;
  d.pre_encode_width = kChannels * (kMels / 8);
  d.matrix_type = matrix_type;
  return d;
}

FastConformerDims file_dims() {
  FastConformerDims d;
  d.n_layers = kLayers;
  d.d_model = kModel;
  d.n_heads = kHeads;
  d.d_ff = kFeedForward;
  d.conv_kernel = kKernel;
  d.subsampling_channels = kChannels;
  d.pre_encode_width = kChannels * (kMels / 8);
  return d;
}

std::unique_ptr<testkit::FixtureFile> encoder_file(ggml_type matrix_type) {
  testkit::GgufFixture f;
  f.set_str("general.architecture", "stub");
  uint64_t seed = 300;
  for (const testkit::FixtureTensor& t : testkit::fastconformer_fixture_tensors(fixture_dims(matrix_type))) {
    std::vector<float> v = testkit::seeded_values(seed++, testkit::element_count(t.ne), 0.2f);
    testkit::condition_fixture_values(t.name, v);
    f.add_tensor(t.name, testkit::fixture_storage_type(t.type, t.ne[0]), t.ne, std::move(v));
  }
  return std::make_unique<testkit::FixtureFile>(f);
}

struct LoadedEncoder : conformer_test::LoadedFastConformer {
  LoadedEncoder(const testkit::FixtureFile& file, bool product_layout)
      : LoadedFastConformer(file.path(), file_dims(), product_layout) {}

  // The "enc.final" values of one utterance.
  std::vector<float> encode(const std::vector<float>& mel) const {
    ggml_context* c =
        ggml_init({kNodes * ggml_tensor_overhead() + ggml_graph_overhead_custom(kNodes, false), nullptr, true});
    FastConformerOptions o;
    o.name = "test";
    o.num_mels = kMels;
    o.layer.d_model = kModel;
    o.layer.n_heads = kHeads;
    o.layer.conv_kernel = kKernel;
    const FastConformerGraph g = build_fastconformer_encoder(c, weights, kFrames, o);
    std::vector<float> out;
    if (g.final != nullptr) {
      ggml_cgraph* graph = ggml_new_graph_custom(c, kNodes, false);
      ggml_build_forward_expand(graph, g.final);
      ggml_gallocr_t alloc = ggml_gallocr_new(ggml_backend_get_default_buffer_type(model.backend));
      EXPECT_TRUE(ggml_gallocr_alloc_graph(alloc, graph));
      const std::vector<float> positions = rel_pos_table(g.pos_rows, g.pos_first, kModel);
      ggml_backend_tensor_set(g.pos_emb, positions.data(), 0, ggml_nbytes(g.pos_emb));
      ggml_backend_tensor_set(g.mel_in, mel.data(), 0, ggml_nbytes(g.mel_in));
      EXPECT_EQ(ggml_backend_graph_compute(model.backend, graph), GGML_STATUS_SUCCESS);
      out.resize(static_cast<size_t>(ggml_nelements(g.final)));
      ggml_backend_tensor_get(g.final, out.data(), 0, ggml_nbytes(g.final));
      ggml_gallocr_free(alloc);
    }
    ggml_free(c);
    return out;
  }
};

// Largest |actual - expected| over the largest |expected|.
double scaled_error(const std::vector<float>& actual, const std::vector<float>& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  double worst = 0.0, peak = 0.0;
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    worst = std::max(worst, std::abs(static_cast<double>(actual[i]) - expected[i]));
    peak = std::max(peak, std::abs(static_cast<double>(expected[i])));
  }
  return worst / std::max(peak, 1e-9);
}

struct LayoutCase {
  const char* name;
  ggml_type matrix_type;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ProductLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ProductLayout, HoldsTheLinearWeightsThatWayAndEncodesAsThePlainLayout) {
  const std::unique_ptr<testkit::FixtureFile> file = encoder_file(GetParam().matrix_type);
  const LoadedEncoder plain(*file, false);
  const LoadedEncoder placed(*file, true);
  ASSERT_EQ(plain.status, ZELCOR_OK);
  ASSERT_EQ(placed.status, ZELCOR_OK);
  const bool holds = testkit::backend_holds_panels();
  for (const FastConformerBlock& b : placed.weights.enc_blocks) {
    const ConformerWeights& l = b.layer;
    for (const ggml_tensor* w : {l.ff1_w1, l.ff1_w2, l.q_w, l.k_w, l.v_w, l.out_w, l.pos_w, l.ff2_w1, l.ff2_w2}) {
      EXPECT_EQ(w->type, GetParam().matrix_type) << ggml_get_name(w);
      EXPECT_EQ(held_as_panels(w), holds) << ggml_get_name(w);
    }
    // Reshaped for the convolution module, so never placed.
    EXPECT_FALSE(held_as_panels(l.pw1_w));
    EXPECT_FALSE(held_as_panels(l.pw2_w));
  }
  for (const FastConformerBlock& b : plain.weights.enc_blocks) EXPECT_FALSE(held_as_panels(b.layer.q_w));

  const std::vector<float> mel = testkit::seeded_values(17, static_cast<size_t>(kFrames * kMels), 1.0f);
  const std::vector<float> expected = plain.encode(mel);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kModel * fastconformer_frames(kFrames, false)));
  EXPECT_LT(scaled_error(placed.encode(mel), expected), 5e-4);
}

INSTANTIATE_TEST_SUITE_P(Types, ProductLayout,
                         ::testing::Values(LayoutCase{"f32", GGML_TYPE_F32}, LayoutCase{"q8_0", GGML_TYPE_Q8_0},
                                           LayoutCase{"q4_k", GGML_TYPE_Q4_K}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelcor::conformer_layout_test
