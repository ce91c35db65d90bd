// Loading a MedASR file: the tensor checks, the folded batch norms, the model's announced values and
// the session.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "medasr_fixture.h"
#include "medasr_test_support.h"
#include "testkit/gguf_fixture.h"

namespace zelcor::medasr::test {
namespace {

using fixture::MedAsrFixtureSpec;

TEST(MedAsrTensors, EveryTensorIsRequired) {
  const char* const names[] = {
      "frontend.mel_filterbank",
      "frontend.window",
      "enc.subsampling.dense_0.weight",
      "enc.subsampling.conv_1.bias",
      "enc.subsampling.dense_1.bias",
      "enc.blocks.0.attn_v.weight",
      "enc.blocks.1.conv_depthwise.weight",
      "enc.blocks.1.norm_post.weight",
      "enc.out_norm.weight",
      "ctc.proj.weight",
      "ctc.proj.bias",
  };
  for (const char* name : names) {
    MedAsrFixtureSpec spec;
    spec.omit.insert(name);
    LogCapture log;
    EXPECT_EQ(load_status_of(spec), ZELCOR_ERR_GGUF_LOAD) << name;
    EXPECT_TRUE(log.contains(name)) << name;
  }
}

TEST(MedAsrTensors, AMissingRunningVarianceOfLayerTwoFailsTheTensorCheck) {
  MedAsrFixtureSpec spec;
  spec.n_layers = 3;
  spec.omit.insert("enc.blocks.2.conv_bn.running_var");
  LogCapture log;
  EXPECT_EQ(load_status_of(spec), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("enc.blocks.2.conv_bn.running_var"));
  EXPECT_FALSE(log.contains("fuse_batch_norm"));
}

TEST(MedAsrTensors, NarrowKeysAreRefusedWhateverTheKvHeadCount) {
  for (const uint32_t kv_heads : {1u, 2u}) {
    MedAsrFixtureSpec spec;
    spec.n_kv_heads = kv_heads;
    spec.attn_k_rows = 8;
    LogCapture log;
    EXPECT_EQ(load_status_of(spec), ZELCOR_ERR_GGUF_LOAD) << kv_heads;
    EXPECT_TRUE(log.contains("enc.blocks.0.attn_k.weight")) << kv_heads;
  }
}

TEST(MedAsrTensors, MoreLayersThanTheFileHoldsFailAtTheFirstMissingOne) {
  MedAsrFixtureSpec spec;
  spec.written_u32["stt.medasr.encoder.n_layers"] = 1000000;
  LogCapture log;
  EXPECT_EQ(load_status_of(spec), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("enc.blocks.2.norm_ff1.weight"));
}

TEST(MedAsrTensors, StoredTypesTheCatalogShipsLoad) {
  struct Case {
    const char* name;
    ggml_type matrix;
    ggml_type conv;
    uint32_t width;
  };
  const Case cases[] = {{"f32", GGML_TYPE_F32, GGML_TYPE_F32, 16},
                        {"f16", GGML_TYPE_F16, GGML_TYPE_F16, 16},
                        {"q8_0", GGML_TYPE_Q8_0, GGML_TYPE_F16, 32}};
  for (const Case& c : cases) {
    MedAsrFixtureSpec spec;
    spec.matrix_type = c.matrix;
    spec.conv_type = c.conv;
    spec.hidden = spec.intermediate = spec.sub_channels = spec.num_mel_bins = spec.num_mels = c.width;
    EXPECT_EQ(load_status_of(spec), ZELCOR_OK) << c.name;
  }
}

TEST(MedAsrLoad, BatchNormsAreFoldedIntoScaleAndShift) {
  const MedAsrFixtureSpec spec;
  LoadedMedAsr m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const MedAsrWeights& w = m.model().weights;
  ASSERT_EQ(w.bn_scale.size(), spec.n_layers);
  ASSERT_EQ(w.bn_shift.size(), spec.n_layers);
  for (uint32_t l = 0; l < spec.n_layers; ++l) {
    const std::string p = "enc.blocks." + std::to_string(l) + ".conv_bn.";
    const auto gamma = fixture::fixture_tensor_values(spec, p + "weight");
    const auto beta = fixture::fixture_tensor_values(spec, p + "bias");
    const auto mean = fixture::fixture_tensor_values(spec, p + "running_mean");
    const auto var = fixture::fixture_tensor_values(spec, p + "running_var");
    ASSERT_EQ(w.bn_scale[l].size(), spec.hidden);
    for (uint32_t c = 0; c < spec.hidden; ++c) {
      const double scale = gamma[c] / std::sqrt(static_cast<double>(var[c]) + 1e-5);
      EXPECT_NEAR(w.bn_scale[l][c], scale, 1e-6) << l << " " << c;
      EXPECT_NEAR(w.bn_shift[l][c], beta[c] - mean[c] * scale, 1e-6) << l << " " << c;
    }
  }
}

TEST(MedAsrLoad, TheModelAnnouncesItsCapabilities) {
  LoadedMedAsr m;
  ASSERT_EQ(m.status(), ZELCOR_OK);
  const MedAsrModel& model = m.model();
  EXPECT_STREQ(zelcor_model_arch_string(m.loaded->model), "medasr");
  EXPECT_EQ(model.variant, "medasr");
  EXPECT_EQ(model.caps.native_sample_rate, 16000);
  EXPECT_EQ(model.caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_TOKEN);
  EXPECT_FALSE(model.caps.supports_translate);
  EXPECT_FALSE(model.caps.supports_language_detect);
  EXPECT_FALSE(model.caps.supports_streaming);
  EXPECT_EQ(model.caps.max_audio_ms, 40 * 64);
  EXPECT_EQ(model.caps.n_languages, 0);
  EXPECT_NE(model.feature_bits & (uint64_t{1} << 3), 0u);
  EXPECT_FALSE(model.backend_name.empty());
  EXPECT_TRUE(model.frontend.has_value());

  MedAsrFixtureSpec named;
  named.variant = "medasr-clinic";
  LoadedMedAsr n(named);
  ASSERT_EQ(n.status(), ZELCOR_OK);
  EXPECT_EQ(n.model().variant, "medasr-clinic");
}

TEST(MedAsrLoad, SessionsBelongToTheirOwnArchitecture) {
  LoadedMedAsr m({}, 3);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  EXPECT_EQ(m.session().n_threads, 3);
  zelcor_session_params params;
  zelcor_session_params_init(&params);
  zelcor_model other;  // a model of no architecture
  zelcor_session* session = nullptr;
  EXPECT_EQ(medasr_ops().init_session(&other, &params, &session), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(medasr_ops().stream_begin, nullptr);
  EXPECT_EQ(medasr_ops().accepts_ext, nullptr);
  EXPECT_EQ(medasr_ops().validate_request, nullptr);
}

}  // namespace
}  // namespace zelcor::medasr::test
