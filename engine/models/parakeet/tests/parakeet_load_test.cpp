// Loading of "parakeet" files: every head and attention style with the capabilities they
// advertise, prompts, speaker kernels and an embedded diarization network, the weight types, every
// refusal with its message, the batch-norm folding and the F16 pointwise promotion.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "models/parakeet/parakeet_model.h"
#include "parakeet_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::parakeet::test {
namespace {

using fixture::ParakeetFixtureSpec;
using testkit::LogCapture;

// A fixture loaded through the C interface.
struct Loaded {
  explicit Loaded(const testkit::GgufFixture& f) : loaded(f) {}
  explicit Loaded(const ParakeetFixtureSpec& spec) : Loaded(fixture::make_parakeet_fixture(spec)) {}
  const ParakeetModel& model() const { return *static_cast<const ParakeetModel*>(loaded.model); }

  testkit::LoadedModel loaded;
};

std::vector<float> read(const ggml_tensor* t) {
  std::vector<float> v(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, v.data(), 0, v.size() * sizeof(float));
  return v;
}

struct Kind {
  const char* head;
  const char* style;
  bool streaming;       // only an rnnt head with a streaming style
  int64_t bins;         // frequency bins of 16 mels after the subsampling
  int32_t max_symbols;  // of the decoder
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.head << "_" << k.style; }

class EveryKind : public ::testing::TestWithParam<Kind> {};

TEST_P(EveryKind, LoadsWithItsCapabilities) {
  const Kind& k = GetParam();
  ParakeetFixtureSpec spec;
  spec.head = k.head;
  spec.style = k.style;
  const Loaded m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const ParakeetModel& model = m.model();
  EXPECT_EQ(model.caps.supports_streaming, k.streaming);
  EXPECT_EQ(model.feature_bits, uint64_t{1} << 3);
  EXPECT_EQ(model.caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_TOKEN);
  EXPECT_EQ(model.caps.native_sample_rate, 16000);
  EXPECT_EQ(model.variant, "tdt-0.6b-v2");
  EXPECT_EQ(model.vocab.pieces.size(), 12u);
  EXPECT_EQ(model.weights.pre_encode.out_w->ne[0], 4 * k.bins);
  EXPECT_EQ(model.hp.max_symbols, k.max_symbols);
  const bool ctc = std::string(k.head) == "ctc";
  EXPECT_EQ(model.hp.ctc_width, ctc ? 13 : 0);
  EXPECT_EQ(model.weights.ctc_w != nullptr, ctc);
  EXPECT_EQ(model.weights.lstm.size(), ctc ? 0u : 1u);
  EXPECT_EQ(model.hp.durations.size(), std::string(k.head) == "tdt" ? 5u : 0u);
  ASSERT_NE(model.frontend, nullptr);
  EXPECT_EQ(model.frontend->config().window, "hann_symmetric");
  EXPECT_EQ(model.frontend->config().pad_mode, "constant");
  EXPECT_EQ(model.diarizer, nullptr);
  EXPECT_NE(m.loaded.session, nullptr);
}

const Kind kKinds[] = {
    {"tdt", "regular", false, 2, 10},
    {"tdt", "chunked_limited", false, 3, 10},
    {"tdt", "chunked_limited_with_rc", false, 2, 10},
    {"rnnt", "regular", false, 2, 10},
    {"rnnt", "chunked_limited", true, 3, 10},
    {"rnnt", "chunked_limited_with_rc", true, 2, 10},
    {"ctc", "regular", false, 2, 0},
    {"ctc", "chunked_limited", false, 3, 0},
    {"ctc", "chunked_limited_with_rc", false, 2, 0},
};
INSTANTIATE_TEST_SUITE_P(Parakeet, EveryKind, ::testing::ValuesIn(kKinds), [](const auto& info) {
  return std::string(info.param.head) + "_" + info.param.style;
});

TEST(ParakeetLoad, PromptsSpeakerKernelsAndADiarizer) {
  ParakeetFixtureSpec spec;
  spec.prompts = 3;
  spec.speaker_kernels = true;
  spec.diarizer = true;
  const Loaded m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const ParakeetModel& model = m.model();
  EXPECT_EQ(model.feature_bits, (uint64_t{1} << 3) | (uint64_t{1} << 6));
  EXPECT_EQ(model.hp.num_prompts, 3);
  EXPECT_EQ(model.hp.prompt_auto_id, -1);
  EXPECT_EQ(model.hp.prompt_locales, (std::vector<std::string>{"en-US", "de-DE", "fr-FR"}));
  EXPECT_EQ(model.weights.prompt_w0->ne[0], 16 + 3);
  ASSERT_EQ(model.weights.speaker_kernels.size(), 2u);
  EXPECT_FALSE(model.weights.speaker_kernels[0].background);
  EXPECT_STREQ(ggml_get_name(model.weights.speaker_kernels[1].w3), "enc.bg_spk_kernel.0.3.weight");
  ASSERT_NE(model.diarizer, nullptr);
  const sortformer::SortformerNet& net = model.diarizer->net;
  EXPECT_EQ(net.hparams.num_mels, 16);
  EXPECT_STREQ(ggml_get_name(net.encoder_weights.enc_blocks[1].layer.pos_bias_v),
               "sortformer.enc.blocks.1.attn.pos_bias_v");
  EXPECT_STREQ(ggml_get_name(net.head.single_w), "sortformer.diar.single_spk_head.weight");
  ASSERT_NE(net.encoder_weights.enc_blocks[0].layer.bn_scale, nullptr);
  ASSERT_NE(model.diarizer->frontend, nullptr);
  EXPECT_TRUE(model.diarizer->frontend->config().frames_ceil);
}

TEST(ParakeetLoad, QuantisedMatricesLoad) {
  ParakeetFixtureSpec spec;
  spec.d_model = 32;
  spec.d_ff = 64;
  spec.pred_hidden = spec.joint_hidden = 32;
  spec.quant = GGML_TYPE_Q8_0;
  const Loaded m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const auto& layer = m.model().weights.enc_blocks[0].layer;
  EXPECT_EQ(layer.q_w->type, GGML_TYPE_Q8_0);
  EXPECT_EQ(layer.ff1_w2->type, GGML_TYPE_Q8_0);
  EXPECT_EQ(m.model().weights.joint_out_w->type, GGML_TYPE_Q8_0);
  EXPECT_EQ(m.model().weights.pre_encode.out_w->type, GGML_TYPE_F32);  // rows of 8
}

TEST(ParakeetLoad, FoldsTheBatchNormAsScaleOverDeviationAndShift) {
  const ParakeetFixtureSpec spec;
  const Loaded m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  for (int b = 0; b < 2; ++b) {
    const std::string p = "enc.blocks." + std::to_string(b) + ".conv.bn.";
    const auto w = fixture::fixture_tensor_values(spec, p + "weight");
    const auto bias = fixture::fixture_tensor_values(spec, p + "bias");
    const auto mean = fixture::fixture_tensor_values(spec, p + "running_mean");
    const auto var = fixture::fixture_tensor_values(spec, p + "running_var");
    const auto& layer = m.model().weights.enc_blocks[static_cast<size_t>(b)].layer;
    const std::vector<float> scale = read(layer.bn_scale), shift = read(layer.bn_shift);
    for (size_t c = 0; c < 16; ++c) {
      const double s = w[c] / std::sqrt(static_cast<double>(var[c]) + 1e-5);
      EXPECT_NEAR(scale[c], s, 1e-6 * std::fabs(s));
      EXPECT_NEAR(shift[c], bias[c] - mean[c] * s, 1e-6);
    }
  }
}

TEST(ParakeetLoad, LayerNormModelsFoldNothing) {
  ParakeetFixtureSpec spec;
  spec.conv_norm_type = "layer_norm";
  spec.use_bias = false;
  const Loaded m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  EXPECT_EQ(m.model().bn_ctx, nullptr);
  const auto& layer = m.model().weights.enc_blocks[0].layer;
  EXPECT_NE(layer.conv_ln_w, nullptr);
  EXPECT_EQ(layer.bn_scale, nullptr);
  EXPECT_EQ(layer.q_b, nullptr);
}

TEST(ParakeetLoad, F16PointwiseKernelsBecomeF32) {
  ParakeetFixtureSpec spec;
  spec.pointwise_type = GGML_TYPE_F16;
  const Loaded m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  for (size_t b = 0; b < 2; ++b) {
    const auto& layer = m.model().weights.enc_blocks[b].layer;
    EXPECT_EQ(layer.pw1_w->type, GGML_TYPE_F32);
    EXPECT_EQ(layer.pw2_w->type, GGML_TYPE_F32);
    const std::string name = "enc.blocks." + std::to_string(b) + ".conv.pointwise1.weight";
    EXPECT_EQ(read(layer.pw1_w), fixture::fixture_tensor_values(spec, name));  // values F16-exact
  }
  EXPECT_NE(m.model().promoted_ctx, nullptr);
}

struct FileCase {
  const char* name;
  std::function<void(ParakeetFixtureSpec&)> edit;
  std::function<void(testkit::GgufFixture&)> after;  // written after the recipe (may be null)
  std::string message;                               // empty: the file loads
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class Files : public ::testing::TestWithParam<FileCase> {};

TEST_P(Files, LoadOrRefuseWithTheMessage) {
  const FileCase& c = GetParam();
  ParakeetFixtureSpec spec;
  if (c.edit) c.edit(spec);
  testkit::GgufFixture f = fixture::make_parakeet_fixture(spec);
  if (c.after) c.after(f);
  LogCapture log;
  const Loaded m(f);
  if (c.message.empty()) {
    EXPECT_EQ(m.loaded.load_status, ZELCOR_OK);
    return;
  }
  EXPECT_EQ(m.loaded.load_status, ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(m.loaded.model, nullptr);
  EXPECT_TRUE(log.contains(c.message)) << "expected: " << c.message;
}

// The key is left out of the recipe and written by `write` instead.
FileCase key(const char* name, const char* k, std::function<void(testkit::GgufFixture&)> write, std::string message,
             std::function<void(ParakeetFixtureSpec&)> edit = nullptr) {
  return {name,
          [k, edit](ParakeetFixtureSpec& s) {
            if (edit) edit(s);
            s.omit.insert(k);
          },
          std::move(write), std::move(message)};
}

// The tensor is left out of the recipe and written by `write` instead (or not at all).
FileCase tensor(const char* name, const char* t, ggml_type type, std::vector<int64_t> ne, std::string message,
                std::function<void(ParakeetFixtureSpec&)> edit = nullptr) {
  return {name,
          [t, edit](ParakeetFixtureSpec& s) {
            if (edit) edit(s);
            s.omit.insert(t);
          },
          [t, type, ne](testkit::GgufFixture& f) {
            if (!ne.empty()) f.add_seeded_tensor(t, type, ne, 3, 0.3f);
          },
          std::move(message)};
}

auto chunked = [](ParakeetFixtureSpec& s) { s.style = "chunked_limited"; };
auto ctc = [](ParakeetFixtureSpec& s) { s.head = "ctc"; };
auto rnnt = [](ParakeetFixtureSpec& s) { s.head = "rnnt"; };
auto prompts = [](ParakeetFixtureSpec& s) { s.prompts = 3; };
auto kernels = [](ParakeetFixtureSpec& s) { s.speaker_kernels = true; };

const FileCase kKeyCases[] = {
    key("n_layers_as_int32", "stt.parakeet.encoder.n_layers", [](auto& f) { f.set_i32("stt.parakeet.encoder.n_layers", 2); },
        "parakeet: required KV \"stt.parakeet.encoder.n_layers\" missing or wrong type"),
    key("use_bias_as_u32", "stt.parakeet.encoder.use_bias", [](auto& f) { f.set_u32("stt.parakeet.encoder.use_bias", 1); },
        "parakeet: optional KV \"stt.parakeet.encoder.use_bias\" has wrong type"),
    key("context_left_as_u32", "stt.parakeet.encoder.att_context_left",
        [](auto& f) { f.set_u32("stt.parakeet.encoder.att_context_left", 8); },
        "parakeet: optional KV \"stt.parakeet.encoder.att_context_left\" has wrong type", chunked),
    key("empty_choices", "stt.parakeet.encoder.att_context_size_choices",
        [](auto& f) { f.set_i32_array("stt.parakeet.encoder.att_context_size_choices", {}); },
        "parakeet: stt.parakeet.encoder.att_context_size_choices has odd length 0 (expected pairs)", chunked),
    key("odd_choices", "stt.parakeet.encoder.att_context_size_choices",
        [](auto& f) { f.set_i32_array("stt.parakeet.encoder.att_context_size_choices", {8, 0, 8}); },
        "parakeet: stt.parakeet.encoder.att_context_size_choices has odd length 3 (expected pairs)", chunked),
    key("first_pair_differs", "stt.parakeet.encoder.att_context_size_choices",
        [](auto& f) { f.set_i32_array("stt.parakeet.encoder.att_context_size_choices", {8, 1, 8, 0}); },
        "parakeet: att_context_size_choices[0] = (8, 1) but att_context_left/right = (8, 0); GGUF is inconsistent",
        chunked),
    key("choices_as_strings", "stt.parakeet.encoder.att_context_size_choices",
        [](auto& f) { f.set_str_array("stt.parakeet.encoder.att_context_size_choices", {"8", "0"}); },
        "parakeet: stt.parakeet.encoder.att_context_size_choices has wrong type (expected int32 array)", chunked),
    key("chunk_menu_as_u32", "stt.parakeet.encoder.att_chunk_left_choices",
        [](auto& f) { f.set_u32_array("stt.parakeet.encoder.att_chunk_left_choices", {8}); },
        "parakeet: stt.parakeet.encoder.att_chunk_left_choices has wrong type (expected int32 array)"),
    key("rc_style_without_menus", "stt.parakeet.encoder.att_chunk_chunk_choices", nullptr,
        "parakeet: att_context_style=chunked_limited_with_rc requires non-empty att_chunk_{left,chunk,right}_choices "
        "arrays in the GGUF; got 1/0/1 entries",
        [](auto& s) { s.style = "chunked_limited_with_rc"; }),
    key("style", "stt.parakeet.encoder.att_context_style",
        [](auto& f) { f.set_str("stt.parakeet.encoder.att_context_style", "chunked"); },
        "parakeet: unsupported att_context_style \"chunked\" (allowed: regular, chunked_limited, "
        "chunked_limited_with_rc)"),
    key("norm_type", "stt.parakeet.encoder.conv_norm_type",
        [](auto& f) { f.set_str("stt.parakeet.encoder.conv_norm_type", "group_norm"); },
        "parakeet: unsupported conv_norm_type \"group_norm\" (allowed: batch_norm, layer_norm)"),
    key("head_kind", "stt.parakeet.head_kind", [](auto& f) { f.set_str("stt.parakeet.head_kind", "aed"); },
        "parakeet: unsupported head_kind \"aed\" (allowed: tdt, rnnt, ctc)"),
    key("tdt_without_durations", "stt.parakeet.tdt.durations", nullptr,
        "parakeet: required KV \"stt.parakeet.tdt.durations\" missing or wrong type (head_kind=tdt)"),
    key("max_symbols_as_i32", "stt.parakeet.tdt.max_symbols",
        [](auto& f) { f.set_i32("stt.parakeet.tdt.max_symbols", 10); },
        "parakeet: optional KV \"stt.parakeet.tdt.max_symbols\" has wrong type"),
    key("max_symbols_negative", "stt.parakeet.tdt.max_symbols",
        [](auto& f) { f.set_u32("stt.parakeet.tdt.max_symbols", 0xFFFFFFFFu); },
        "parakeet: stt.parakeet.tdt.max_symbols must be >= 0 (got -1)"),
    key("durations_length", "stt.parakeet.joint.num_extra_outputs",
        [](auto& f) { f.set_u32("stt.parakeet.joint.num_extra_outputs", 4); },
        "parakeet: stt.parakeet.tdt.durations length (5) must equal joint.num_extra_outputs (4)"),
    key("durations_negative", "stt.parakeet.tdt.durations",
        [](auto& f) { f.set_i32_array("stt.parakeet.tdt.durations", {0, 1, -2, 3, 4}); },
        "parakeet: stt.parakeet.tdt.durations contains negative value -2"),
    key("rnnt_extra_outputs", "stt.parakeet.joint.num_extra_outputs",
        [](auto& f) { f.set_u32("stt.parakeet.joint.num_extra_outputs", 2); },
        "parakeet: head_kind=rnnt requires joint.num_extra_outputs=0 (got 2)", rnnt),
    key("predictor_vocab_1", "stt.parakeet.predictor.vocab", [](auto& f) { f.set_u32("stt.parakeet.predictor.vocab", 1); },
        "parakeet: predictor hparams must be positive"),
    key("joint_activation", "stt.parakeet.joint.activation",
        [](auto& f) { f.set_str("stt.parakeet.joint.activation", "gelu"); },
        "parakeet: unsupported joint activation \"gelu\" (only relu, sigmoid, tanh are implemented)"),
    key("n_fft_400", "stt.frontend.n_fft", [](auto& f) { f.set_u32("stt.frontend.n_fft", 400); },
        "parakeet: frontend n_fft (400) must be a power of 2 (radix-2 FFT requirement)"),
    key("window_over_fft", "stt.frontend.win_length", [](auto& f) { f.set_u32("stt.frontend.win_length", 600); },
        "parakeet: frontend win_length (600) > n_fft (512)"),
    key("negative_dither", "stt.frontend.dither", [](auto& f) { f.set_f32("stt.frontend.dither", -1.0f); },
        "parakeet: frontend dither must be >= 0 (got -1.000000)"),
    key("band", "stt.frontend.f_max", [](auto& f) { f.set_f32("stt.frontend.f_max", 0.0f); },
        "parakeet: frontend mel band invalid: f_min=0.000000 f_max=0.000000"),
    key("frontend_type", "stt.frontend.type", [](auto& f) { f.set_str("stt.frontend.type", "fbank"); },
        "parakeet: unsupported frontend type \"fbank\" (only \"mel\")"),
    key("window", "stt.frontend.window", [](auto& f) { f.set_str("stt.frontend.window", "hamming"); },
        "parakeet: unsupported frontend window \"hamming\" (only \"hann\" is implemented)"),
    key("normalize", "stt.frontend.normalize", [](auto& f) { f.set_str("stt.frontend.normalize", "all_features"); },
        "parakeet: unsupported frontend normalize \"all_features\" (only \"per_feature\" and \"none\" are implemented)"),
    key("heads_split", "stt.parakeet.encoder.n_heads", [](auto& f) { f.set_u32("stt.parakeet.encoder.n_heads", 3); },
        "parakeet: encoder d_model (16) not divisible by n_heads (3)"),
    key("no_channels", "stt.parakeet.encoder.subsampling_channels",
        [](auto& f) { f.set_u32("stt.parakeet.encoder.subsampling_channels", 0); },
        "parakeet: encoder hparams must be positive"),
    key("layers_2_pow_31", "stt.parakeet.encoder.n_layers",
        [](auto& f) { f.set_u32("stt.parakeet.encoder.n_layers", 0x80000000u); },
        "parakeet: stt.parakeet.encoder.n_layers=2147483648 is out of range"),
    // A ctc model needs no predictor or joint key.
    key("ctc_without_predictor", "stt.parakeet.predictor.hidden", nullptr, "", ctc),
    // num_prompts 0 leaves prompts off and skips every other prompt key, even malformed ones.
    key("no_prompts", "stt.parakeet.prompt.num_prompts",
        [](auto& f) {
          f.set_u32("stt.parakeet.prompt.num_prompts", 0);
          f.set_u32("stt.parakeet.prompt.activation", 7);
          f.set_str("stt.parakeet.prompt.dictionary.indices", "none");
        },
        ""),
    key("locales_missing", "stt.parakeet.prompt.dictionary.locales", nullptr,
        "parakeet: stt.parakeet.prompt.dictionary.locales is required when prompt.num_prompts > 0", prompts),
    key("locales_as_ints", "stt.parakeet.prompt.dictionary.locales",
        [](auto& f) { f.set_i32_array("stt.parakeet.prompt.dictionary.locales", {0, 1, 2}); },
        "parakeet: stt.parakeet.prompt.dictionary.locales has wrong type (expected string array)", prompts),
    key("indices_missing", "stt.parakeet.prompt.dictionary.indices", nullptr,
        "parakeet: stt.parakeet.prompt.dictionary.indices is required when prompt.num_prompts > 0", prompts),
    key("indices_as_u32", "stt.parakeet.prompt.dictionary.indices",
        [](auto& f) { f.set_u32_array("stt.parakeet.prompt.dictionary.indices", {0, 1, 2}); },
        "parakeet: stt.parakeet.prompt.dictionary.indices has wrong type (expected int32 array)", prompts),
    key("indices_length", "stt.parakeet.prompt.dictionary.indices",
        [](auto& f) { f.set_i32_array("stt.parakeet.prompt.dictionary.indices", {0, 1}); },
        "parakeet: prompt dictionary locales/indices length mismatch (3 vs 2)", prompts),
    key("index_out_of_range", "stt.parakeet.prompt.dictionary.indices",
        [](auto& f) { f.set_i32_array("stt.parakeet.prompt.dictionary.indices", {0, 3, 1}); },
        "parakeet: prompt dictionary index 3 out of range [0, 3)", prompts),
    key("prompt_activation", "stt.parakeet.prompt.activation",
        [](auto& f) { f.set_str("stt.parakeet.prompt.activation", "gelu"); },
        "parakeet: unsupported prompt activation \"gelu\" (only \"relu\" is implemented)", prompts),
    key("prompt_hidden_zero", "stt.parakeet.prompt.hidden", [](auto& f) { f.set_u32("stt.parakeet.prompt.hidden", 0); },
        "parakeet: prompt.hidden must be > 0 (got 0)", prompts),
    key("auto_id_out_of_range", "stt.parakeet.prompt.auto_id",
        [](auto& f) { f.set_i32("stt.parakeet.prompt.auto_id", 3); },
        "parakeet: prompt.auto_id 3 out of range [0, 3)", prompts),
    // An automatic prompt as INT32 -1 or as its UINT32 bits.
    key("auto_id_minus_one", "stt.parakeet.prompt.auto_id", [](auto& f) { f.set_i32("stt.parakeet.prompt.auto_id", -1); },
        "", prompts),
    key("auto_id_all_bits", "stt.parakeet.prompt.auto_id",
        [](auto& f) { f.set_u32("stt.parakeet.prompt.auto_id", 0xFFFFFFFFu); }, "", prompts),
    key("auto_id_as_string", "stt.parakeet.prompt.auto_id",
        [](auto& f) { f.set_str("stt.parakeet.prompt.auto_id", "auto"); },
        "parakeet: optional KV \"stt.parakeet.prompt.auto_id\" has wrong type", prompts),
    key("kernel_layer_1", "stt.parakeet.encoder.spk_kernel_layers",
        [](auto& f) { f.set_i32_array("stt.parakeet.encoder.spk_kernel_layers", {1}); },
        "parakeet: spk_kernel_layers entry 1 unsupported (only layer-0 injection implemented)", kernels),
    key("kernel_layers_twice_0", "stt.parakeet.encoder.spk_kernel_layers",
        [](auto& f) { f.set_i32_array("stt.parakeet.encoder.spk_kernel_layers", {0, 0}); }, "", kernels),
    key("kernel_layers_as_strings", "stt.parakeet.encoder.spk_kernel_layers",
        [](auto& f) { f.set_str_array("stt.parakeet.encoder.spk_kernel_layers", {"0"}); },
        "parakeet: stt.parakeet.encoder.spk_kernel_layers has wrong type (expected int32 array)", kernels),
    key("kernel_type", "stt.parakeet.encoder.spk_kernel_type",
        [](auto& f) { f.set_str("stt.parakeet.encoder.spk_kernel_type", "conv"); },
        "parakeet: unsupported spk_kernel_type \"conv\" (only \"ff\" is implemented)", kernels),
    key("diarizer_keys_missing", "stt.sortformer.max_speakers", nullptr,
        "sortformer: required KV \"stt.sortformer.max_speakers\" missing or wrong type",
        [](auto& s) { s.diarizer = true; }),
};
INSTANTIATE_TEST_SUITE_P(Keys, Files, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

const FileCase kTensorCases[] = {
    // Rows of 32 so that ggml can store it; the type is refused before the shape.
    tensor("conv0_q8_0", "enc.pre_encode.conv.0.weight", GGML_TYPE_Q8_0, {32, 3, 1, 4},
           "parakeet: tensor \"enc.pre_encode.conv.0.weight\" type mismatch: expected one of {f32,f16}, got q8_0"),
    tensor("bias_q8_0", "enc.blocks.0.ff1.linear1.bias", GGML_TYPE_Q8_0, {32},
           "parakeet: tensor \"enc.blocks.0.ff1.linear1.bias\" type mismatch: expected one of {f32}, got q8_0"),
    // A matrix of the M set may be q8_0.
    tensor("matrix_q8_0", "enc.blocks.1.ff1.linear2.weight", GGML_TYPE_Q8_0, {32, 16}, ""),
    tensor("missing_pos_bias", "enc.blocks.1.attn.pos_bias_v", GGML_TYPE_F32, {},
           "parakeet: missing tensor \"enc.blocks.1.attn.pos_bias_v\""),
    tensor("running_var_2d", "enc.blocks.0.conv.bn.running_var", GGML_TYPE_F32, {16, 2},
           "parakeet: tensor \"enc.blocks.0.conv.bn.running_var\" has unexpected non-1 ne[1]=2 (rank too high)"),
    tensor("ctc_missing", "head.ctc.weight", GGML_TYPE_F32, {}, "parakeet: missing tensor \"head.ctc.weight\"", ctc),
    tensor("ctc_width_1", "head.ctc.weight", GGML_TYPE_F32, {1, 16, 1},
           "parakeet: head.ctc.weight vocab+1 (=1) must be > 1", ctc),
    tensor("ctc_bias_width", "head.ctc.bias", GGML_TYPE_F32, {12},
           "parakeet: tensor \"head.ctc.bias\" shape mismatch: expected ne[0]=13, got 12", ctc),
    tensor("lstm_wh", "pred.lstm.0.Wh", GGML_TYPE_F32, {16, 48},
           "parakeet: tensor \"pred.lstm.0.Wh\" shape mismatch: expected ne[1]=64, got 48"),
    tensor("joint_out_width", "joint.out.weight", GGML_TYPE_F32, {16, 13},
           "parakeet: tensor \"joint.out.weight\" shape mismatch: expected ne[1]=18, got 13"),
    tensor("prompt_width", "prompt.mlp.0.weight", GGML_TYPE_F32, {16, 16},
           "parakeet: tensor \"prompt.mlp.0.weight\" shape mismatch: expected ne[0]=19, got 16", prompts),
    tensor("bg_kernel_missing", "enc.bg_spk_kernel.0.3.bias", GGML_TYPE_F32, {},
           "parakeet: missing tensor \"enc.bg_spk_kernel.0.3.bias\"", kernels),
    tensor("diarizer_tensor_missing", "sortformer.tf.blocks.0.attn.q.bias", GGML_TYPE_F32, {},
           "sortformer: missing tensor \"sortformer.tf.blocks.0.attn.q.bias\"", [](auto& s) { s.diarizer = true; }),
};
INSTANTIATE_TEST_SUITE_P(Tensors, Files, ::testing::ValuesIn(kTensorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 128 mels and 256 channels: C x 16 bins regular, C x 17 bins causal (chunked_limited).
TEST(ParakeetLoad, ThePreEncodeWidthFollowsTheStyle) {
  struct Case {
    const char* style;
    int64_t width;
    int64_t other;
  };
  for (const Case& c : {Case{"regular", 4096, 4352}, Case{"chunked_limited", 4352, 4096}}) {
    ParakeetFixtureSpec spec;
    spec.style = c.style;
    spec.num_mels = 128;
    spec.subsampling_channels = 256;
    spec.n_layers = 1;
    {
      const Loaded m(spec);
      ASSERT_EQ(m.loaded.load_status, ZELCOR_OK) << c.style;
      EXPECT_EQ(m.model().weights.pre_encode.out_w->ne[0], c.width);
    }
    spec.omit.insert("enc.pre_encode.out.weight");
    testkit::GgufFixture f = fixture::make_parakeet_fixture(spec);
    f.add_seeded_tensor("enc.pre_encode.out.weight", GGML_TYPE_F32, {c.other, 16}, 5);
    LogCapture log;
    const Loaded m(f);
    EXPECT_EQ(m.loaded.load_status, ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(log.contains("parakeet: tensor \"enc.pre_encode.out.weight\" shape mismatch: expected ne[0]=" +
                             std::to_string(c.width) + ", got " + std::to_string(c.other)));
  }
}

TEST(ParakeetSession, RefusesAnotherArchitecturesModel) {
  zelcor_model other;
  zelcor_session_params params;
  zelcor_session_params_init(&params);
  zelcor_session* session = nullptr;
  EXPECT_EQ(init_parakeet_session(&other, &params, &session), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(session, nullptr);
}

}  // namespace
}  // namespace zelcor::parakeet::test
