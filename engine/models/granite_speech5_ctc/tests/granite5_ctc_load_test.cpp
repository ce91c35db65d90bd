// Loading Granite speech 5 CTC files: every key, the validation of the encoder and front-end
// settings, the tensors, and the batch norms folded on the CPU backend.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "core/decode/host_tensor.h"
#include "granite5_ctc_fixture.h"
#include "loaded_granite5_ctc.h"
#include "zelcor.h"

namespace zelcor::granite5_ctc::test {
namespace {

using fixture::Granite5CtcFixtureSpec;

TEST(Granite5CtcLoad, FillsTheModel) {
  LoadedGranite m({});
  ASSERT_EQ(m.loaded->load_status, ZELCOR_OK);
  const Granite5CtcModel& model = m.model();
  EXPECT_EQ(model.variant, "granite-speech-5.0-470m-turboctc");
  EXPECT_EQ(model.caps.native_sample_rate, 16000);
  EXPECT_EQ(model.caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  EXPECT_EQ(model.caps.max_audio_ms, 0);
  EXPECT_TRUE(zelcor_model_supports(m.loaded->model, 3));
  EXPECT_TRUE(model.frontend.has_value());
  EXPECT_EQ(model.weights.blocks.size(), 2u);
  EXPECT_EQ(model.hp.subsample_layers, std::vector<int32_t>{1});
}

TEST(Granite5CtcLoad, TheVariantComesFromTheFileUnlessEmpty) {
  for (const auto& [stored, expected] :
       {std::pair{std::string("granite-tiny"), std::string("granite-tiny")},
        std::pair{std::string(""), std::string("granite-speech-5.0-470m-turboctc")}}) {
    Granite5CtcFixtureSpec spec;
    spec.variant = stored;
    LoadedGranite m(spec);
    ASSERT_EQ(m.loaded->load_status, ZELCOR_OK);
    EXPECT_EQ(m.model().variant, expected);
  }
  Granite5CtcFixtureSpec retyped;
  retyped.variant = "x";
  retyped.retyped.insert("stt.variant");
  EXPECT_EQ(load_status_of(retyped), ZELCOR_ERR_GGUF_LOAD);
}

TEST(Granite5CtcLoad, EveryRequiredKeyMissingOrMistypedIsRefused) {
  std::vector<std::string> keys;
  for (const char* k :
       {"n_layers", "hidden", "n_heads", "head_dim", "intermediate", "input_dim", "output_dim",
        "conv_kernel_size", "conv_expansion", "context_size", "max_pos_emb", "self_cond_layer"})
    keys.push_back(std::string("stt.granite5_ctc.encoder.") + k);
  keys.push_back("stt.granite5_ctc.blank_id");
  for (const char* k :
       {"type", "sample_rate", "num_mels", "n_fft", "win_length", "hop_length", "delta_win_length",
        "stack_factor", "window", "normalize", "dither", "logmel_floor_db"})
    keys.push_back(std::string("stt.frontend.") + k);
  for (const std::string& key : keys) {
    for (const bool retype : {false, true}) {
      Granite5CtcFixtureSpec spec;
      (retype ? spec.retyped : spec.omit).insert(key);
      LogCapture log;
      EXPECT_EQ(load_status_of(spec), ZELCOR_ERR_GGUF_LOAD) << key;
      EXPECT_TRUE(log.contains("granite5_ctc: required KV \"" + key + "\" missing or wrong type")) << key;
    }
  }
}

TEST(Granite5CtcLoad, OptionalKeysHaveDefaultsButTheirTypeIsChecked) {
  for (const char* key : {"stt.frontend.pad_mode", "stt.frontend.mel_norm", "stt.frontend.deltas",
                          "stt.granite5_ctc.encoder.subsample_layers"}) {
    Granite5CtcFixtureSpec absent;
    absent.omit.insert(key);
    EXPECT_EQ(load_status_of(absent), ZELCOR_OK) << key;
    Granite5CtcFixtureSpec retyped;
    retyped.retyped.insert(key);
    EXPECT_EQ(load_status_of(retyped), ZELCOR_ERR_GGUF_LOAD) << key;
  }
  Granite5CtcFixtureSpec no_subsampling;
  no_subsampling.subsample_layers.reset();
  LoadedGranite m(no_subsampling);
  ASSERT_EQ(m.loaded->load_status, ZELCOR_OK);
  EXPECT_TRUE(m.model().hp.subsample_layers.empty());
}

TEST(Granite5CtcLoad, SubsampleLayersAreSortedAndChecked) {
  Granite5CtcFixtureSpec spec;
  spec.n_layers = 4;
  spec.subsample_layers = std::vector<int32_t>{3, 1};
  LoadedGranite m(spec);
  ASSERT_EQ(m.loaded->load_status, ZELCOR_OK);
  EXPECT_EQ(m.model().hp.subsample_layers, (std::vector<int32_t>{1, 3}));

  const struct {
    std::vector<int32_t> layers;
    const char* message;
  } refused[] = {{{0, 2}, "granite5_ctc: subsample_layers entry 2 out of range [0, 2)"},
                 {{-1}, "granite5_ctc: subsample_layers entry -1 out of range [0, 2)"}};
  for (const auto& r : refused) {
    Granite5CtcFixtureSpec bad;
    bad.subsample_layers = r.layers;
    LogCapture log;
    EXPECT_EQ(load_status_of(bad), ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(log.contains(r.message)) << r.message;
  }
  Granite5CtcFixtureSpec retyped;
  retyped.retyped.insert("stt.granite5_ctc.encoder.subsample_layers");
  LogCapture log;
  EXPECT_EQ(load_status_of(retyped), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("granite5_ctc: stt.granite5_ctc.encoder.subsample_layers has wrong type"));
}

struct RefusalCase {
  const char* name;
  std::function<void(Granite5CtcFixtureSpec&)> change;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Granite5CtcLoadRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Granite5CtcLoadRefusal, FailsWithStatus4AndTheReason) {
  const RefusalCase& c = GetParam();
  Granite5CtcFixtureSpec spec;
  c.change(spec);
  LogCapture log;
  EXPECT_EQ(load_status_of(spec), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains(c.message)) << "expected a log line containing: " << c.message;
}

INSTANTIATE_TEST_SUITE_P(
    Validation, Granite5CtcLoadRefusal,
    ::testing::Values(
        RefusalCase{"per_feature", [](auto& s) { s.normalize = "per_feature"; },
                    "granite5_ctc: unsupported frontend normalize \"per_feature\" (only \"per_utterance\")"},
        RefusalCase{"symmetric_window", [](auto& s) { s.window = "hann_symmetric"; },
                    "granite5_ctc: unsupported frontend window \"hann_symmetric\" (only \"hann_periodic\")"},
        RefusalCase{"slaney", [](auto& s) { s.mel_norm = "slaney"; },
                    "granite5_ctc: unsupported frontend mel_norm \"slaney\" (only \"htk\")"},
        RefusalCase{"stack_of_three", [](auto& s) { s.stack_factor = 3; },
                    "granite5_ctc: unsupported frontend stack_factor 3 (only 2)"},
        RefusalCase{"delta_window_of_five", [](auto& s) { s.delta_win_length = 5; },
                    "granite5_ctc: unsupported frontend delta_win_length 5 (only 3;"},
        RefusalCase{
            "input_dim_with_deltas", [](auto& s) { s.input_dim = 16; },
            "granite5_ctc: frontend produces 32 features (8 mel x 2 delta x 2 stack) but encoder.input_dim "
            "is 16"},
        RefusalCase{
            "input_dim_without_deltas", [](auto& s) { s.deltas = false; },
            "granite5_ctc: frontend produces 16 features (8 mel x 1 delta x 2 stack) but encoder.input_dim "
            "is 32"},
        RefusalCase{"even_kernel", [](auto& s) { s.conv_kernel_size = 4; },
                    "granite5_ctc: conv_kernel_size 4 is even; SAME padding requires an odd kernel"},
        RefusalCase{"no_context", [](auto& s) { s.context_size = 0; },
                    "granite5_ctc: context_size must be positive, got 0"},
        RefusalCase{"self_conditioning_past_the_end", [](auto& s) { s.self_cond_layer = 3; },
                    "granite5_ctc: self_cond_layer 3 out of range [0, 2]"},
        RefusalCase{"no_layers",
                    [](auto& s) {
                      s.n_layers = 0;
                      s.self_cond_layer = 0;
                      s.subsample_layers.reset();
                    },
                    "granite5_ctc: n_layers must be positive, got 0"},
        RefusalCase{"context_beyond_the_position_table", [](auto& s) { s.context_size = 10; },
                    "granite5_ctc: context_size 10 needs relative positions beyond max_pos_emb 8"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Tensors, Granite5CtcLoadRefusal,
    ::testing::Values(RefusalCase{"window_missing", [](auto& s) { s.omit.insert("frontend.window"); },
                                  "granite5_ctc: front-end table \"frontend.window\" is missing"},
                      RefusalCase{"filterbank_missing",
                                  [](auto& s) { s.omit.insert("frontend.mel_filterbank"); },
                                  "\"frontend.mel_filterbank\""},
                      RefusalCase{"bypass_missing", [](auto& s) { s.omit.insert("enc.ctc_bypass.bias"); },
                                  "enc.ctc_bypass.bias"},
                      RefusalCase{"block_tensor_missing",
                                  [](auto& s) { s.omit.insert("enc.blocks.1.conv.bn.running_var"); },
                                  "enc.blocks.1.conv.bn.running_var"},
                      RefusalCase{"depthwise_quantised", [](auto& s) { s.conv_type = GGML_TYPE_BF16; },
                                  "conv.depthwise.weight"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Granite5CtcLoad, SelfConditioningAfterTheLastLayerLoads) {
  Granite5CtcFixtureSpec spec;
  spec.self_cond_layer = spec.n_layers;
  EXPECT_EQ(load_status_of(spec), ZELCOR_OK);
  spec.self_cond_layer = 0;
  EXPECT_EQ(load_status_of(spec), ZELCOR_OK);
}

TEST(Granite5CtcLoad, BatchNormsAreFoldedOnTheCpuBackend) {
  const Granite5CtcFixtureSpec spec;
  LoadedGranite m(spec);
  ASSERT_EQ(m.loaded->load_status, ZELCOR_OK);
  const Granite5CtcModel& model = m.model();
  ggml_backend_t cpu = model.backends.empty() ? model.backend : model.backends.back();
  for (size_t i = 0; i < model.weights.blocks.size(); ++i) {
    const Granite5CtcBlockWeights& b = model.weights.blocks[i];
    ASSERT_NE(b.bn_scale, nullptr);
    ASSERT_NE(b.bn_shift, nullptr);
    EXPECT_EQ(ggml_backend_buffer_get_type(b.bn_scale->buffer), ggml_backend_get_default_buffer_type(cpu));
    const std::string p = "enc.blocks." + std::to_string(i) + ".conv.bn.";
    const std::vector<float> gamma = fixture::fixture_tensor_values(spec, p + "weight");
    const std::vector<float> beta = fixture::fixture_tensor_values(spec, p + "bias");
    const std::vector<float> mean = fixture::fixture_tensor_values(spec, p + "running_mean");
    const std::vector<float> var = fixture::fixture_tensor_values(spec, p + "running_var");
    std::vector<float> scale, shift;
    tensor_to_host_f32(b.bn_scale, scale, "test");
    tensor_to_host_f32(b.bn_shift, shift, "test");
    ASSERT_EQ(scale.size(), gamma.size());
    ASSERT_EQ(shift.size(), gamma.size());
    for (size_t c = 0; c < gamma.size(); ++c) {
      const double s = gamma[c] / std::sqrt(static_cast<double>(var[c]) + 1e-5);
      EXPECT_NEAR(scale[c], s, 1e-6 * std::abs(s)) << p << c;
      EXPECT_NEAR(shift[c], beta[c] - mean[c] * s, 1e-6) << p << c;
    }
  }
}

}  // namespace
}  // namespace zelcor::granite5_ctc::test
