// The FastConformer encoder of a seeded file against the double-precision reference: one
// utterance, a padded batch, the position rows each attention context asks for, and the tensor
// tables' switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include "core/batch/batch_packing.h"
#include "core/conformer/fastconformer_encoder.h"
#include "core/model/model.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "fastconformer_reference.h"
#include "loaded_fastconformer.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"
#include "zelcor.h"

namespace zelcor::conformer_test {
namespace {

using testkit::LogCapture;

constexpr int64_t kMels = 16, kChannels = 4, kModel = 8, kHeads = 2, kFeedForward = 12, kKernel = 5, kLayers = 2;
constexpr size_t kNodes = 8192;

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

// Every encoder tensor with seeded values (running variances positive), written to a file.
struct EncoderFile {
  EncoderFile() {
    testkit::GgufFixture f;
    f.set_str("general.architecture", "stub");
    FastConformerWeights w;
    std::vector<TensorEntry> entries = fastconformer_pre_encode_entries(file_dims(), w.pre_encode);
    w.enc_blocks.resize(kLayers);
    for (int i = 0; i < kLayers; ++i) {
      const auto block = fastconformer_block_entries(file_dims(), i, w.enc_blocks[static_cast<size_t>(i)]);
      entries.insert(entries.end(), block.begin(), block.end());
    }
    uint64_t seed = 40;
    for (const TensorEntry& e : entries) {
      size_t n = 1;
      for (int64_t d : e.ne) n *= static_cast<size_t>(d);
      std::vector<float> v = testkit::seeded_values(seed++, n, 0.4f);
      if (e.name.ends_with("running_var")) {
        for (float& x : v) x = 0.5f + std::abs(x);
      }
      f.add_tensor(e.name, GGML_TYPE_F32, e.ne, v);
      values[e.name] = std::move(v);
    }
    file = std::make_unique<testkit::FixtureFile>(f);
  }
  TensorValues lookup() const {
    return [this](const std::string& name) { return testkit::ref::to_double(values.at(name)); };
  }

  std::map<std::string, std::vector<float>> values;
  std::unique_ptr<testkit::FixtureFile> file;
};

// The file's encoder on the CPU in the plain layout.
struct LoadedEncoder : LoadedFastConformer {
  explicit LoadedEncoder(const EncoderFile& f) : LoadedFastConformer(f.file->path(), file_dims(), false) {}
};

FastConformerOptions options(int32_t batch) {
  FastConformerOptions o;
  o.name = "test";
  o.num_mels = kMels;
  o.batch = batch;
  o.layer.d_model = kModel;
  o.layer.n_heads = kHeads;
  o.layer.conv_kernel = kKernel;
  return o;
}

// Builds the encoder over mel ([T, kMels, B]) in a context of its own, fills its inputs, computes
// it: the "enc.final" values.
struct EncoderRun {
  EncoderRun(const LoadedEncoder& e, const FastConformerOptions& o, int32_t T)
      : ctx(ggml_init({kNodes * ggml_tensor_overhead() + ggml_graph_overhead_custom(kNodes, false), nullptr, true})),
        g(build_fastconformer_encoder(ctx, e.weights, T, o)),
        backend(e.model.backend) {}
  ~EncoderRun() {
    if (alloc != nullptr) ggml_gallocr_free(alloc);
    ggml_free(ctx);
  }
  EncoderRun(const EncoderRun&) = delete;
  EncoderRun& operator=(const EncoderRun&) = delete;

  // Allocates the graph and fills the position rows.
  void allocate() {
    graph = ggml_new_graph_custom(ctx, kNodes, false);
    ggml_build_forward_expand(graph, g.final);
    alloc = ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend));
    ASSERT_TRUE(ggml_gallocr_alloc_graph(alloc, graph));
    if (g.pos_emb != nullptr) set(g.pos_emb, rel_pos_table(g.pos_rows, g.pos_first, kModel));
  }
  static void set(ggml_tensor* t, const std::vector<float>& v) {
    ASSERT_EQ(static_cast<size_t>(ggml_nelements(t)), v.size()) << ggml_get_name(t);
    ggml_backend_tensor_set(t, v.data(), 0, ggml_nbytes(t));
  }
  std::vector<float> compute() {
    EXPECT_EQ(ggml_backend_graph_compute(backend, graph), GGML_STATUS_SUCCESS);
    std::vector<float> out(static_cast<size_t>(ggml_nelements(g.final)));
    ggml_backend_tensor_get(g.final, out.data(), 0, ggml_nbytes(g.final));
    return out;
  }

  ggml_context* ctx;
  const FastConformerGraph g;
  ggml_backend_t backend;
  ggml_cgraph* graph = nullptr;
  ggml_gallocr_t alloc = nullptr;
};

// Largest |actual - expected| over the largest |expected|.
double scaled_error(const std::vector<float>& actual, const std::vector<double>& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  double worst = 0.0, peak = 0.0;
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    worst = std::max(worst, std::abs(actual[i] - expected[i]));
    peak = std::max(peak, std::abs(expected[i]));
  }
  return worst / std::max(peak, 1e-9);
}

ReferenceDims reference_dims(bool xscaling) {
  return {kLayers, kModel, kHeads, kFeedForward, kKernel, kChannels, kMels, xscaling};
}

class FastConformerEncoder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(encoder_.status, ZELCOR_OK);
    EXPECT_EQ(encoder_.fused, static_cast<size_t>(kLayers));
  }
  EncoderFile file_;
  LoadedEncoder encoder_{file_};
};

TEST_F(FastConformerEncoder, MatchesTheReference) {
  for (bool xscaling : {false, true}) {
    for (int32_t T : {45, 8}) {
      const std::vector<float> mel = testkit::seeded_values(7, static_cast<size_t>(T * kMels), 1.0f);
      FastConformerOptions o = options(1);
      o.xscaling = xscaling;
      EncoderRun run(encoder_, o, T);
      ASSERT_NE(run.g.final, nullptr);
      EXPECT_EQ(run.g.frames, fastconformer_frames(T, false));
      EXPECT_EQ(run.g.layers.size(), static_cast<size_t>(kLayers));
      run.allocate();
      EncoderRun::set(run.g.mel_in, mel);
      int64_t frames = 0;
      const std::vector<double> expected =
          reference_fastconformer(file_.lookup(), reference_dims(xscaling), mel, T, &frames);
      EXPECT_EQ(frames, run.g.frames);
      EXPECT_LT(scaled_error(run.compute(), expected), 5e-4) << T << " xscaling " << xscaling;
    }
  }
}

// Utterances of 45 and 29 frames in one batch: each one's valid frames are its own encoding.
TEST_F(FastConformerEncoder, PaddedBatchGivesEachUtteranceItsOwnOutput) {
  const std::vector<int32_t> lengths = {45, 29};
  const int32_t T = 45;
  std::vector<std::vector<float>> mels;
  for (size_t b = 0; b < lengths.size(); ++b) {
    mels.push_back(testkit::seeded_values(20 + b, static_cast<size_t>(lengths[b] * kMels), 1.0f));
  }
  FastConformerOptions o = options(2);
  o.padded_batch = true;
  EncoderRun run(encoder_, o, T);
  ASSERT_NE(run.g.final, nullptr);
  ASSERT_NE(run.g.attn_pad_mask, nullptr);
  ASSERT_NE(run.g.conv_pad_mask, nullptr);
  EXPECT_STREQ(ggml_get_name(run.g.attn_pad_mask), "attn.pad_mask.in");
  EXPECT_STREQ(ggml_get_name(run.g.conv_pad_mask), "conv.pad_mask.batch.in");
  run.allocate();
  // Band-major rows per utterance, zero padded to T frames.
  std::vector<float> packed(static_cast<size_t>(2 * kMels * T), 0.0f);
  for (size_t b = 0; b < 2; ++b) {
    for (int64_t m = 0; m < kMels; ++m) {
      std::copy_n(mels[b].begin() + m * lengths[b], lengths[b], packed.begin() + (b * kMels + m) * T);
    }
  }
  EncoderRun::set(run.g.mel_in, packed);
  std::vector<int32_t> valid = lengths;
  for (ggml_tensor* mask : run.g.valid_masks) {
    ASSERT_NE(mask, nullptr);
    for (int32_t& v : valid) v = (v - 1) / 2 + 1;
    set_valid_frame_mask(mask, valid, static_cast<int>(mask->ne[1]), 2);
  }
  set_additive_pad_mask(run.g.attn_pad_mask, valid, run.g.frames, 2);
  set_valid_frame_mask(run.g.conv_pad_mask, valid, run.g.frames, 2);
  const std::vector<float> out = run.compute();
  for (size_t b = 0; b < 2; ++b) {
    int64_t frames = 0;
    const std::vector<double> expected =
        reference_fastconformer(file_.lookup(), reference_dims(false), mels[b], lengths[b], &frames);
    ASSERT_EQ(frames, valid[b]);
    const auto first = out.begin() + static_cast<ptrdiff_t>(b) * kModel * run.g.frames;
    EXPECT_LT(scaled_error(std::vector<float>(first, first + kModel * frames), expected), 5e-4) << b;
  }
}

struct PositionCase {
  int left, right;
  bool chunked;
  int32_t rows, first;  // for T' = 6
};

TEST_F(FastConformerEncoder, PositionRowsFollowTheAttentionContext) {
  const PositionCase cases[] = {{-1, -1, false, 11, 5}, {3, 1, false, 5, 3}, {3, 1, true, 11, 5}, {-1, 2, false, 11, 5}};
  for (const PositionCase& c : cases) {
    FastConformerOptions o = options(1);
    o.layer.att_context_left = c.left;
    o.layer.att_context_right = c.right;
    o.chunked_mask = c.chunked;
    EncoderRun run(encoder_, o, 45);
    ASSERT_NE(run.g.pos_emb, nullptr);
    EXPECT_EQ(run.g.frames, 6);
    EXPECT_EQ(run.g.pos_rows, c.rows) << c.left << " " << c.right << " " << c.chunked;
    EXPECT_EQ(run.g.pos_first, c.first) << c.left << " " << c.right << " " << c.chunked;
    EXPECT_EQ(run.g.pos_emb->ne[1], c.rows);
    EXPECT_EQ(run.g.chunked_mask != nullptr, c.chunked);
    if (c.chunked) {
      EXPECT_EQ(run.g.chunked_mask->ne[0], 6);
      EXPECT_EQ(run.g.chunked_mask->ne[1], 6);
    }
  }
  for (int32_t T : {1, 5, 38}) {
    const std::vector<float> table = rel_pos_table(2 * T - 1, T - 1, 16);
    const std::vector<double> expected = reference_positions(T, 16);
    ASSERT_EQ(table.size(), expected.size());
    for (size_t i = 0; i < table.size(); ++i) EXPECT_NEAR(table[i], expected[i], 1e-5) << T << " " << i;
  }
  EXPECT_EQ(fastconformer_frames(1000, false), 125);
  EXPECT_EQ(fastconformer_frames(1000, true), 126);
}

TEST_F(FastConformerEncoder, RefusesNoFrames) {
  LogCapture log;
  EncoderRun run(encoder_, options(1), 0);
  EXPECT_EQ(run.g.final, nullptr);
  EXPECT_EQ(run.g.mel_in, nullptr);
  EXPECT_TRUE(log.contains("test encoder: invalid arg (ctx="));
}

// The promotion list holds each block's two pointwise kernels as the file names them.
TEST_F(FastConformerEncoder, PointwiseKernelsAreEachBlocksTwoInOrder) {
  FastConformerWeights& w = encoder_.weights;
  const std::vector<ConvPwPromotion> kernels = fastconformer_pointwise_kernels(w.enc_blocks);
  ASSERT_EQ(kernels.size(), static_cast<size_t>(2 * kLayers));
  for (size_t i = 0; i < w.enc_blocks.size(); ++i) {
    const std::string prefix = "enc.blocks." + std::to_string(i) + ".conv.pointwise";
    for (int k = 0; k < 2; ++k) {
      const ConvPwPromotion& entry = kernels[2 * i + static_cast<size_t>(k)];
      ASSERT_NE(entry.tensor, nullptr);
      EXPECT_EQ(entry.slot, k == 0 ? &w.enc_blocks[i].layer.pw1_w : &w.enc_blocks[i].layer.pw2_w);
      EXPECT_EQ(std::string(ggml_get_name(entry.tensor)), prefix + std::to_string(k + 1) + ".weight");
    }
  }
}

TEST(FastConformerTables, FileSwitchesDropBiasesAndRunningStatistics) {
  FastConformerDims dims = file_dims();
  dims.biases = false;
  dims.batch_norm = false;
  FastConformerBlock b;
  const std::vector<TensorEntry> entries = fastconformer_block_entries(dims, 3, b);
  for (const TensorEntry& e : entries) {
    EXPECT_TRUE(e.name.starts_with("enc.blocks.3.")) << e.name;
    const bool norm = e.name.find("norm_") != std::string::npos || e.name.find("conv.bn.") != std::string::npos;
    EXPECT_TRUE(norm || !e.name.ends_with(".bias")) << e.name;
    EXPECT_EQ(e.name.find("running_"), std::string::npos) << e.name;
    if (e.name == "enc.blocks.3.conv.bn.weight") {
      EXPECT_EQ(e.slot, &b.layer.conv_ln_w);
    }
    if (e.name == "enc.blocks.3.conv.bn.bias") {
      EXPECT_EQ(e.slot, &b.layer.conv_ln_b);
    }
  }
  EXPECT_EQ(entries.size(), 39u - 11u - 2u);  // eleven biases, two running statistics
  EXPECT_EQ(fastconformer_block_entries(file_dims(), 0, b).size(), 39u);
}

TEST(FastConformerTables, ANamePrefixBeginsEveryName) {
  FastConformerDims dims = file_dims();
  dims.name_prefix = "host.";
  FastConformerWeights w;
  std::vector<TensorEntry> entries = fastconformer_pre_encode_entries(dims, w.pre_encode);
  FastConformerBlock b;
  const std::vector<TensorEntry> block = fastconformer_block_entries(dims, 1, b);
  entries.insert(entries.end(), block.begin(), block.end());
  ASSERT_EQ(entries.size(), 12u + 39u);
  for (const TensorEntry& e : entries) {
    EXPECT_TRUE(e.name.starts_with("host.enc.pre_encode.") || e.name.starts_with("host.enc.blocks.1.")) << e.name;
  }
}

TEST(FastConformerTables, AMissingBlockTensorRefusesTheBind) {
  const EncoderFile file;
  ModelFile header;
  ASSERT_EQ(read_model_header(header, file.file->path().c_str()), ZELCOR_OK);
  FastConformerDims dims = file_dims();
  dims.n_layers = kLayers + 1;  // the file has no third block
  FastConformerWeights w;
  WeightLoadSteps steps;
  steps.bind = [&](ggml_context* ctx) { return bind_fastconformer_weights(ctx, dims, w, "test"); };
  zelcor_model model;
  ggml_context* ctx = nullptr;
  ggml_backend_buffer* buffer = nullptr;
  LogCapture log;
  EXPECT_EQ(load_model_weights(header, nullptr, "test", steps, model, &ctx, &buffer), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("enc.blocks.2.norm_ff1.weight"));
  if (ctx != nullptr) ggml_free(ctx);
}

}  // namespace
}  // namespace zelcor::conformer_test
