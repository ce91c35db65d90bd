// The batch encoder of seeded files against the double-precision reference (regular and chunked
// styles, every stored type, speaker kernels and prompts), and the geometry of its inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include "core/blocks/tests/block_reference.h"
#include "fastconformer_reference.h"
#include "models/parakeet/parakeet_encoder.h"
#include "models/parakeet/parakeet_encoder_inputs.h"
#include "models/parakeet/parakeet_model.h"
#include "parakeet_fixture.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"

namespace zelcor::parakeet {
namespace {

using conformer_test::ReferenceDims;
using conformer_test::ReferenceVariant;
using conformer_test::TensorValues;
using fixture::ParakeetFixtureSpec;
using testkit::LogCapture;
using Vec = std::vector<double>;
namespace bref = blocks_test::ref;

struct Loaded {
  explicit Loaded(const ParakeetFixtureSpec& s) : spec(s), loaded(fixture::make_parakeet_fixture(s)) {}
  const ParakeetModel& model() const { return *static_cast<const ParakeetModel*>(loaded.model); }

  // The values each tensor holds as stored in the file (rounded or quantised).
  TensorValues values() const {
    return [this](const std::string& name) {
      std::vector<float> v = fixture::fixture_tensor_values(spec, name);
      for (const testkit::FixtureTensor& t : fixture::parakeet_fixture_tensors(spec)) {
        if (t.name == name && t.type != GGML_TYPE_F32) v = testkit::stored_values(t.type, v, t.ne[0]);
      }
      return testkit::ref::to_double(v);
    };
  }

  ParakeetFixtureSpec spec;
  testkit::LoadedModel loaded;
};

// The encoder built in a context of its own and computed on the model's backend.
struct EncoderRun {
  EncoderRun(const ParakeetModel& m, const ParakeetHParams& hp, int32_t T, const EncoderRequest& r)
      : ctx(ggml_init({4u << 20, nullptr, true})), g(build_parakeet_encoder(ctx, m.weights, hp, T, r)), model(m) {}
  ~EncoderRun() {
    if (alloc != nullptr) ggml_gallocr_free(alloc);
    ggml_free(ctx);
  }
  EncoderRun(const EncoderRun&) = delete;
  EncoderRun& operator=(const EncoderRun&) = delete;

  // Fills the inputs from mel [T, mels] per utterance (packed) and computes: the output's values.
  // `more` fills the inputs the test declared beyond those.
  std::vector<float> compute(const ParakeetHParams& hp, const std::vector<float>& mel,
                             const std::vector<int32_t>& frames, int32_t prompt = -1,
                             const std::function<void()>& more = {}) {
    alloc = ggml_gallocr_new(ggml_backend_get_default_buffer_type(model.backend));
    EXPECT_TRUE(ggml_gallocr_alloc_graph(alloc, g.graph));
    fill_encoder_inputs(g, hp, mel, frames);
    if (more) more();
    if (g.prompt_one_hot != nullptr) {
      std::vector<float> rows;
      EXPECT_TRUE(build_prompt_one_hot(hp.num_prompts, static_cast<int32_t>(g.prompt_one_hot->ne[1]),
                                       static_cast<int32_t>(g.prompt_one_hot->ne[2]), prompt, rows));
      ggml_backend_tensor_set(g.prompt_one_hot, rows.data(), 0, ggml_nbytes(g.prompt_one_hot));
    }
    EXPECT_EQ(ggml_backend_graph_compute(model.backend, g.graph), GGML_STATUS_SUCCESS);
    return read(g.out);
  }
  static std::vector<float> read(const ggml_tensor* t) {
    std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
    ggml_backend_tensor_get(t, v.data(), 0, ggml_nbytes(t));
    return v;
  }

  ggml_context* ctx;
  const ParakeetEncoderGraph g;
  const ParakeetModel& model;
  ggml_gallocr_t alloc = nullptr;
};

EncoderRequest f32_request(int32_t batch = 1, bool differ = false) {
  EncoderRequest r;
  r.kv_type = 1;
  r.backend_name = "CPU";
  r.batch = batch;
  r.lengths_differ = differ;
  return r;
}

ReferenceDims reference_dims(const ParakeetFixtureSpec& s) {
  return {s.n_layers, s.d_model, s.n_heads, s.d_ff, s.conv_kernel, s.subsampling_channels, s.num_mels, true};
}

// The chunked-limited mask written from its definition: query i sees the keys of its own chunk of
// right + 1 frames and of left / (right + 1) chunks before it.
Vec reference_chunked_mask(int64_t frames, int64_t left, int64_t right) {
  Vec mask(static_cast<size_t>(frames * frames), -std::numeric_limits<double>::infinity());
  const int64_t w = right + 1, n = left / w;
  for (int64_t i = 0; i < frames; ++i) {
    for (int64_t l = 0; l < frames; ++l) {
      if (l >= std::max<int64_t>(i / w - n, 0) * w && l < (i / w + 1) * w) mask[static_cast<size_t>(i * frames + l)] = 0.0;
    }
  }
  return mask;
}


struct StyleCase {
  const char* style;
  const char* conv_norm;
  ggml_type type;
  uint32_t d_model;
  double tolerance;  // of the largest |value|
};

void PrintTo(const StyleCase& c, std::ostream* os) {
  *os << c.style << "_" << c.conv_norm << "_" << ggml_type_name(c.type);
}

class EncoderStyles : public ::testing::TestWithParam<StyleCase> {};

TEST_P(EncoderStyles, MatchesTheReference) {
  const StyleCase& c = GetParam();
  ParakeetFixtureSpec spec;
  spec.style = c.style;
  spec.conv_norm_type = c.conv_norm;
  spec.quant = c.type;
  spec.d_model = c.d_model;
  spec.d_ff = 2 * c.d_model;
  spec.n_heads = 2;
  const Loaded m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const ParakeetHParams& hp = m.model().hp;
  const bool chunked = std::string(c.style) == "chunked_limited";
  const int32_t T = 53;
  const std::vector<float> mel = testkit::seeded_values(11, static_cast<size_t>(T) * spec.num_mels, 1.0f);
  EncoderRun run(m.model(), hp, T, f32_request());
  ASSERT_NE(run.g.graph, nullptr);
  EXPECT_EQ(run.g.enc.chunked_mask != nullptr, chunked);
  const std::vector<float> out = run.compute(hp, mel, {T});

  ReferenceVariant variant;
  variant.causal = chunked;
  variant.conv_layer_norm = std::string(c.conv_norm) == "layer_norm";
  if (chunked) {
    variant.attention_mask = [&](int64_t frames) {
      return reference_chunked_mask(frames, hp.att_context_left, hp.att_context_right);
    };
  }
  int64_t frames = 0;
  const Vec expected = conformer_test::reference_fastconformer(m.values(), reference_dims(spec), mel, T, &frames, variant);
  EXPECT_EQ(frames, run.g.enc.frames);
  EXPECT_LT(testkit::ref::peak_scaled_error(out, expected), c.tolerance);
}

// F32 and F16 at width 16; Q8_0 needs rows of 32 and the K types rows of 256. The K types' peak errors
// are their weights' and activations' quantisation (0.015-0.022 for Q6_K and Q5_K alike, moving by a few
// thousandths with the rounding of the F32 steps), so Q6_K is held to Q5_K's bound.
INSTANTIATE_TEST_SUITE_P(
    Parakeet, EncoderStyles,
    ::testing::Values(StyleCase{"regular", "batch_norm", GGML_TYPE_F32, 16, 1e-4},
                      StyleCase{"chunked_limited", "batch_norm", GGML_TYPE_F32, 16, 1e-4},
                      StyleCase{"regular", "layer_norm", GGML_TYPE_F32, 16, 1e-4},
                      StyleCase{"regular", "batch_norm", GGML_TYPE_F16, 16, 2e-3},
                      StyleCase{"chunked_limited", "batch_norm", GGML_TYPE_Q8_0, 32, 1e-2},
                      StyleCase{"regular", "batch_norm", GGML_TYPE_Q6_K, 256, 3e-2},
                      StyleCase{"regular", "batch_norm", GGML_TYPE_Q5_K, 256, 3e-2},
                      StyleCase{"regular", "batch_norm", GGML_TYPE_Q4_K, 256, 5e-2}));

// Speaker kernels (with the background kernel, unsupervised) before the layers, and the prompt
// network after them without a residual, against the reference.
TEST(ParakeetEncoder, SpeakerKernelsAndPromptMatchTheReference) {
  ParakeetFixtureSpec spec;
  spec.speaker_kernels = true;
  spec.prompts = 3;
  const Loaded m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const ParakeetHParams& hp = m.model().hp;
  const int32_t T = 45, prompt = 2;
  const std::vector<float> mel = testkit::seeded_values(12, static_cast<size_t>(T) * spec.num_mels, 1.0f);
  EncoderRun run(m.model(), hp, T, f32_request());
  ASSERT_NE(run.g.prompted, nullptr);
  EXPECT_STREQ(ggml_get_name(run.g.prompted), "enc.prompted");
  EXPECT_EQ(run.g.out, run.g.prompted);
  const std::vector<float> out = run.compute(hp, mel, {T}, prompt);
  const std::vector<float> final = EncoderRun::read(run.g.enc.final);

  const TensorValues v = m.values();
  const int64_t D = spec.d_model, P = spec.prompts;
  auto relu = [](Vec x) {
    for (double& e : x) e = std::max(e, 0.0);
    return x;
  };
  ReferenceVariant variant;
  variant.before_layers = [&](Vec& x, int64_t frames) {
    const std::string s = "enc.spk_kernel.0.", b = "enc.bg_spk_kernel.0.";
    Vec h = relu(bref::linear(x, frames, D, v(s + "0.weight"), D, v(s + "0.bias")));
    Vec k = bref::linear(h, frames, D, v(s + "3.weight"), D, v(s + "3.bias"));
    for (size_t i = 0; i < x.size(); ++i) x[i] += k[i];
    Vec bg = relu(v(b + "0.bias"));
    Vec kb = bref::linear(bg, 1, D, v(b + "3.weight"), D, v(b + "3.bias"));
    for (size_t i = 0; i < x.size(); ++i) x[i] += kb[i % static_cast<size_t>(D)];
  };
  int64_t frames = 0;
  const Vec enc = conformer_test::reference_fastconformer(v, reference_dims(spec), mel, T, &frames, variant);
  EXPECT_LT(testkit::ref::peak_scaled_error(final, enc), 1e-4);

  Vec joined;
  for (int64_t t = 0; t < frames; ++t) {
    joined.insert(joined.end(), enc.begin() + t * D, enc.begin() + (t + 1) * D);
    for (int64_t p = 0; p < P; ++p) joined.push_back(p == prompt ? 1.0 : 0.0);
  }
  const int64_t hidden = static_cast<int64_t>(v("prompt.mlp.0.bias").size());
  const Vec h = relu(bref::linear(joined, frames, D + P, v("prompt.mlp.0.weight"), hidden, v("prompt.mlp.0.bias")));
  const Vec expected = bref::linear(h, frames, hidden, v("prompt.mlp.2.weight"), D, v("prompt.mlp.2.bias"));
  EXPECT_LT(testkit::ref::peak_scaled_error(out, expected), 1e-4);
}

// A supervised utterance of a chunked model: the selected frames gathered, the speaker kernel over
// the frames scaled by the speaker mask and the background kernel over the updated frames scaled by
// the background mask, then the layers with the chunked mask of the selected frames.
TEST(ParakeetEncoder, SupervisedKernelsOverSelectedFramesMatchTheReference) {
  ParakeetFixtureSpec spec;
  spec.style = "chunked_limited";
  spec.speaker_kernels = true;
  const Loaded m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const ParakeetHParams& hp = m.model().hp;
  const int32_t T = 53;  // 8 encoder frames with causal subsampling
  const std::vector<int32_t> selection = {1, 2, 3, 6, 7};
  const std::vector<float> speaker = {0.9f, 0.2f, 1.0f, 0.6f, 0.0f, 0.3f, 0.8f, 0.45f};
  const std::vector<float> background = {0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f};
  const std::vector<float> mel = testkit::seeded_values(13, static_cast<size_t>(T) * spec.num_mels, 1.0f);
  EncoderRequest r = f32_request();
  r.supervised = true;
  r.selected = static_cast<int32_t>(selection.size());
  EncoderRun run(m.model(), hp, T, r);
  ASSERT_NE(run.g.graph, nullptr);
  ASSERT_NE(run.g.keep, nullptr);
  EXPECT_STREQ(ggml_get_name(run.g.keep), "mt_keep.in");
  ASSERT_NE(run.g.masks.speaker, nullptr);
  ASSERT_NE(run.g.masks.background, nullptr);
  EXPECT_EQ(run.g.frames, 5);
  EXPECT_EQ(run.g.masks.speaker->ne[1], 5);
  EXPECT_EQ(run.g.enc.chunked_mask->ne[0], 5);
  const std::vector<float> out = run.compute(hp, mel, {T}, -1, [&] {
    std::vector<float> s, b;
    for (int32_t e : selection) {
      s.push_back(speaker[static_cast<size_t>(e)]);
      b.push_back(background[static_cast<size_t>(e)]);
    }
    ggml_backend_tensor_set(run.g.keep, selection.data(), 0, ggml_nbytes(run.g.keep));
    ggml_backend_tensor_set(run.g.masks.speaker, s.data(), 0, ggml_nbytes(run.g.masks.speaker));
    ggml_backend_tensor_set(run.g.masks.background, b.data(), 0, ggml_nbytes(run.g.masks.background));
  });

  const TensorValues v = m.values();
  const int64_t D = spec.d_model;
  const auto kernel = [&](Vec& x, int64_t frames, const std::string& name, const std::vector<float>& mask) {
    Vec scaled = x;
    for (int64_t t = 0; t < frames; ++t) {
      for (int64_t d = 0; d < D; ++d) scaled[static_cast<size_t>(t * D + d)] *= mask[static_cast<size_t>(selection[static_cast<size_t>(t)])];
    }
    Vec h = bref::linear(scaled, frames, D, v(name + "0.weight"), D, v(name + "0.bias"));
    for (double& e : h) e = std::max(e, 0.0);
    const Vec k = bref::linear(h, frames, D, v(name + "3.weight"), D, v(name + "3.bias"));
    for (size_t i = 0; i < x.size(); ++i) x[i] += k[i];
  };
  ReferenceVariant variant;
  variant.causal = true;
  variant.before_layers = [&](Vec& x, int64_t& frames) {
    Vec kept;
    for (int32_t e : selection) kept.insert(kept.end(), x.begin() + e * D, x.begin() + (e + 1) * D);
    x = kept;
    frames = static_cast<int64_t>(selection.size());
    kernel(x, frames, "enc.spk_kernel.0.", speaker);
    kernel(x, frames, "enc.bg_spk_kernel.0.", background);
  };
  variant.attention_mask = [&](int64_t frames) {
    return reference_chunked_mask(frames, hp.att_context_left, hp.att_context_right);
  };
  int64_t frames = 0;
  const Vec expected = conformer_test::reference_fastconformer(v, reference_dims(spec), mel, T, &frames, variant);
  EXPECT_EQ(frames, 5);
  EXPECT_LT(testkit::ref::peak_scaled_error(out, expected), 1e-4);
}

// Utterances of 1000 and 600 mel frames in one graph: each one's valid frames equal its own encoding.
TEST(ParakeetEncoder, PaddedBatchEqualsSingleEncodings) {
  const Loaded m(ParakeetFixtureSpec{});
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const ParakeetHParams& hp = m.model().hp;
  const std::vector<int32_t> lengths = {1000, 600};
  const int64_t mels = hp.num_mels;
  std::vector<std::vector<float>> single;
  std::vector<float> packed(static_cast<size_t>(2 * mels * 1000), 0.0f);
  std::vector<std::vector<float>> own;
  for (size_t b = 0; b < 2; ++b) {
    const std::vector<float> mel = testkit::seeded_values(30 + b, static_cast<size_t>(lengths[b] * mels), 1.0f);
    for (int64_t k = 0; k < mels; ++k)
      std::copy_n(mel.begin() + k * lengths[b], lengths[b], packed.begin() + (static_cast<int64_t>(b) * mels + k) * 1000);
    EncoderRun alone(m.model(), hp, lengths[b], f32_request());
    own.push_back(alone.compute(hp, mel, {lengths[b]}));
  }
  EncoderRun batch(m.model(), hp, 1000, f32_request(2, true));
  ASSERT_NE(batch.g.enc.attn_pad_mask, nullptr);
  const std::vector<float> out = batch.compute(hp, packed, lengths);
  const int64_t D = hp.d_model, frames = batch.g.enc.frames;
  ASSERT_EQ(frames, 125);
  for (size_t b = 0; b < 2; ++b) {
    const auto first = out.begin() + static_cast<ptrdiff_t>(b) * D * frames;
    const std::vector<float> got(first, first + static_cast<ptrdiff_t>(own[b].size()));
    EXPECT_LT(testkit::ref::peak_scaled_error(got, testkit::ref::to_double(own[b])), 1e-4) << b;
  }
}

// A window wider than the clip on both sides sees every frame, as an unlimited context does; its
// position rows stay those of the clip, whatever contexts the file gives.
TEST(ParakeetEncoder, AContextWiderThanTheClipEncodesAsAnUnlimitedOne) {
  const Loaded m(ParakeetFixtureSpec{});
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  ParakeetHParams hp = m.model().hp;
  const std::vector<float> mel = testkit::seeded_values(41, static_cast<size_t>(400 * hp.num_mels), 1.0f);
  hp.att_context_left = hp.att_context_right = -1;
  EncoderRun unlimited(m.model(), hp, 400, f32_request());
  const std::vector<float> expected = unlimited.compute(hp, mel, {400});
  for (const auto& [left, right] : {std::pair{1 << 20, 1 << 20}, std::pair{1 << 20, 49}, std::pair{49, 2000000000}}) {
    hp.att_context_left = left;
    hp.att_context_right = right;
    EncoderRun wide(m.model(), hp, 400, f32_request());
    EXPECT_EQ(wide.g.enc.pos_rows, 99) << left << " " << right;
    const std::vector<float> got = wide.compute(hp, mel, {400});
    EXPECT_LT(testkit::ref::peak_scaled_error(got, testkit::ref::to_double(expected)), 1e-5) << left << " " << right;
  }
}

TEST(ParakeetEncoder, FramesPositionsAndRefusals) {
  for (const char* style : {"regular", "chunked_limited"}) {
    ParakeetFixtureSpec spec;
    spec.style = style;
    const Loaded m(spec);
    ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
    ParakeetHParams hp = m.model().hp;
    const bool chunked = std::string(style) == "chunked_limited";
    EncoderRun thousand(m.model(), hp, 1000, f32_request());
    EXPECT_EQ(thousand.g.enc.frames, chunked ? 126 : 125) << style;
    if (chunked) {  // contexts (8, 0), rows over the whole sequence
      EXPECT_EQ(thousand.g.enc.pos_rows, 2 * 126 - 1);
      EXPECT_EQ(thousand.g.enc.pos_first, 125);
      EXPECT_NE(thousand.g.enc.chunked_mask, nullptr);
      continue;
    }
    EncoderRun unlimited(m.model(), hp, 400, f32_request());
    EXPECT_EQ(unlimited.g.enc.frames, 50);
    EXPECT_EQ(unlimited.g.enc.pos_rows, 99);
    EXPECT_EQ(unlimited.g.enc.pos_first, 49);
    hp.att_context_left = 70;
    hp.att_context_right = 13;
    EncoderRun limited(m.model(), hp, 400, f32_request());
    EXPECT_EQ(limited.g.enc.pos_rows, 84);
    EXPECT_EQ(limited.g.enc.pos_first, 70);
    EXPECT_EQ(limited.g.enc.chunked_mask, nullptr);
  }
  ParakeetFixtureSpec eighty;
  eighty.num_mels = 80;
  const Loaded m(eighty);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  EXPECT_NE(EncoderRun(m.model(), m.model().hp, 100, f32_request()).g.graph, nullptr);

  struct Refusal {
    int32_t mels, factor, frames;
    const char* message;
  } const refusals[] = {
      {100, 8, 100, "parakeet encoder: n_mels=100 not divisible by subsampling_factor=8"},
      {80, 4, 100, "parakeet encoder: unsupported subsampling_factor=4 (only 8 implemented)"},
      {80, 8, 0, "parakeet encoder: invalid arg (ctx="},
  };
  for (const Refusal& r : refusals) {
    ParakeetHParams hp = m.model().hp;
    hp.num_mels = r.mels;
    hp.subsampling_factor = r.factor;
    const LogCapture log;
    EncoderRun run(m.model(), hp, r.frames, f32_request());
    EXPECT_EQ(run.g.out, nullptr) << r.message;
    EXPECT_EQ(run.g.graph, nullptr);
    EXPECT_EQ(ggml_get_first_tensor(run.ctx), nullptr) << r.message;
    EXPECT_TRUE(log.contains(r.message)) << r.message;
  }
}

TEST(ParakeetEncoder, MetalTurnsOffOnlyTheSubsamplingDirectDepthwise) {
  ParakeetHParams hp;
  EncoderRequest r;
  for (const char* name : {"CPU", "Metal", "metal0"}) {
    r.backend_name = name;
    const FastConformerOptions o = parakeet_encoder_options(hp, r);
    const bool metal = std::string(name) != "CPU";
    EXPECT_EQ(o.subsampling.direct_depthwise, !metal) << name;
    EXPECT_TRUE(o.layer.direct_depthwise) << name;
    EXPECT_TRUE(o.subsampling.direct_conv0) << name;
  }
  r.backend_name = nullptr;
  EXPECT_TRUE(parakeet_encoder_options(hp, r).subsampling.direct_depthwise);
}

TEST(ParakeetEncoderInputs, ChunkedMaskGeometry) {
  const int32_t T = 100;
  const std::vector<float> mask = chunked_limited_mask(T, 70, 13);  // chunks of 14, 5 to the left
  auto allowed = [&](int32_t query, int32_t key) { return mask[static_cast<size_t>(query * T + key)] == 0.0f; };
  struct Sample {
    int32_t query, first, end;  // allowed keys [first, end)
  } const samples[] = {{0, 0, 14}, {13, 0, 14}, {14, 0, 28}, {83, 0, 84}, {84, 14, 98}, {99, 28, 100}};
  for (const Sample& s : samples) {
    for (int32_t key = 0; key < T; ++key)
      EXPECT_EQ(allowed(s.query, key), key >= s.first && key < s.end) << s.query << " " << key;
  }
  EXPECT_TRUE(std::isinf(mask[14]) && mask[14] < 0.0f);
  const std::vector<float> none = chunked_limited_mask(4, 8, -1);
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](float v) { return std::isinf(v); }));
}

TEST(ParakeetEncoderInputs, StageLengthsOfAPaddedBatch) {
  const int32_t frames[] = {1000, 600, 1};
  const StageLengths regular = stage_lengths(frames, false);
  EXPECT_EQ(regular.s1, (std::vector<int32_t>{500, 300, 1}));
  EXPECT_EQ(regular.s2, (std::vector<int32_t>{250, 150, 1}));
  EXPECT_EQ(regular.s3, (std::vector<int32_t>{125, 75, 1}));
  const StageLengths causal = stage_lengths(frames, true);
  EXPECT_EQ(causal.s1, (std::vector<int32_t>{501, 301, 1}));
  EXPECT_EQ(causal.s3, (std::vector<int32_t>{126, 76, 1}));
}

TEST(ParakeetEncoderInputs, PromptByLanguageAndOneHot) {
  ParakeetHParams hp;
  EXPECT_EQ(prompt_id_for_language(hp, "en-US"), -1);  // prompts off
  hp.num_prompts = 4;
  hp.prompt_locales = {"en-US", "de-DE", "en-US"};
  hp.prompt_indices = {2, 1, 3};
  EXPECT_EQ(prompt_id_for_language(hp, "en-US"), 2);
  EXPECT_EQ(prompt_id_for_language(hp, "de-DE"), 1);
  EXPECT_EQ(prompt_id_for_language(hp, "DE-de"), -1);
  EXPECT_EQ(prompt_id_for_language(hp, "xx"), -1);
  EXPECT_EQ(prompt_id_for_language(hp, nullptr), 2);
  hp.prompt_auto_id = 0;
  EXPECT_EQ(prompt_id_for_language(hp, ""), 0);

  std::vector<float> rows;
  ASSERT_TRUE(build_prompt_one_hot(3, 2, 2, 1, rows));
  EXPECT_EQ(rows, (std::vector<float>{0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}));
  EXPECT_FALSE(build_prompt_one_hot(3, 2, 1, 3, rows));
  EXPECT_FALSE(build_prompt_one_hot(3, 2, 1, -1, rows));
}

}  // namespace
}  // namespace zelcor::parakeet
