// Loading GigaAM files: the key checks, the tensors of each head kind and malformed sizes, all
// refused with status 4 before any ggml call could assert.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "gigaam_fixture.h"
#include "gigaam_test_support.h"
#include "models/gigaam/gigaam_model.h"
#include "zelcor.h"

namespace zelcor::gigaam::test {
namespace {

using fixture::GigaamFixtureSpec;

struct RefusalCase {
  const char* name;
  std::function<void(GigaamFixtureSpec&)> change;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class LoadRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LoadRefusal, FailsWithStatus4AndTheReason) {
  const RefusalCase& c = GetParam();
  GigaamFixtureSpec spec;
  c.change(spec);
  LogCapture log;
  EXPECT_EQ(load_status_of(fixture::make_gigaam_fixture(spec)), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains(c.message)) << "expected a log line containing: " << c.message;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LoadRefusal,
    ::testing::Values(
        RefusalCase{"head_kind_other", [](auto& s) { s.head_kind = "tdt"; },
                    "gigaam: unsupported stt.gigaam.head_kind=tdt"},
        RefusalCase{"head_kind_missing", [](auto& s) { s.omit.insert("stt.gigaam.head_kind"); },
                    "required KV \"stt.gigaam.head_kind\" missing or wrong type"},
        RefusalCase{"encoder_key_missing",
                    [](auto& s) { s.omit.insert("stt.gigaam.encoder.pos_emb_max_len"); },
                    "required KV \"stt.gigaam.encoder.pos_emb_max_len\" missing or wrong type"},
        RefusalCase{"heads_do_not_divide", [](auto& s) { s.n_heads = 3; },
                    "gigaam: invariant d_model % n_heads != 0 (d_model=16, n_heads=3)"},
        RefusalCase{"no_heads", [](auto& s) { s.n_heads = 0; },
                    "gigaam: invariant d_model % n_heads != 0 (d_model=16, n_heads=0)"},
        RefusalCase{"attention_not_rotary", [](auto& s) { s.self_attention_model = "rel_pos"; },
                    "gigaam: unsupported self_attention_model=rel_pos (expected rotary)"},
        RefusalCase{"conv_norm_not_layer_norm", [](auto& s) { s.conv_norm_type = "batch_norm"; },
                    "gigaam: unsupported conv_norm_type=batch_norm (expected layer_norm)"},
        RefusalCase{"ctc_feat_in", [](auto& s) { s.head_feat_in = 8; },
                    "gigaam: ctc head.feat_in (8) != encoder.d_model (16)"},
        RefusalCase{"ctc_key_missing", [](auto& s) { s.omit.insert("stt.gigaam.head.num_classes"); },
                    "required KV \"stt.gigaam.head.num_classes\" missing or wrong type"},
        RefusalCase{"transducer_vocab",
                    [](auto& s) {
                      s.head_kind = "rnnt";
                      s.pred_vocab = 5;
                    },
                    "gigaam: pred_vocab (5) != joint_n_classes (6)"},
        RefusalCase{"transducer_activation_missing",
                    [](auto& s) {
                      s.head_kind = "rnnt";
                      s.omit.insert("stt.gigaam.joint.activation");
                    },
                    "required KV \"stt.gigaam.joint.activation\" missing or wrong type"},
        RefusalCase{"frontend_key_missing", [](auto& s) { s.omit.insert("stt.frontend.log_clamp_max"); },
                    "required KV \"stt.frontend.log_clamp_max\" missing or wrong type"},
        RefusalCase{"window_longer_than_fft", [](auto& s) { s.win_length = 512; },
                    "gigaam: frontend.win_length (512) must be between 1 and n_fft (400)"},
        RefusalCase{"feat_in_not_num_mels", [](auto& s) { s.feat_in = 8; },
                    "gigaam: encoder.feat_in (8) != frontend.num_mels (16)"},
        RefusalCase{"even_conv_kernel", [](auto& s) { s.conv_kernel = 4; },
                    "gigaam: invalid encoder.conv_kernel=4"},
        RefusalCase{"even_subsampling_kernel", [](auto& s) { s.subs_kernel_size = 2; },
                    "gigaam: invalid encoder.subs_kernel_size=2"},
        RefusalCase{"odd_head_size",
                    [](auto& s) {
                      s.d_model = 18;
                      s.head_feat_in = 18;
                      s.n_heads = 2;
                    },
                    "gigaam: invalid encoder head size=9"},
        RefusalCase{"zero_hop", [](auto& s) { s.hop_length = 0; }, "gigaam: invalid frontend.hop_length=0"},
        RefusalCase{"zero_predictor_layers",
                    [](auto& s) {
                      s.head_kind = "rnnt";
                      s.pred_n_layers = 0;
                    },
                    "gigaam: invalid predictor.n_layers=0"},
        RefusalCase{"layer_tensor_missing", [](auto& s) { s.omit.insert("enc.blocks.1.conv.ln.bias"); },
                    "enc.blocks.1.conv.ln.bias"},
        RefusalCase{"ctc_tensor_missing", [](auto& s) { s.omit.insert("head.ctc.bias"); }, "head.ctc.bias"},
        RefusalCase{"lstm_tensor_missing",
                    [](auto& s) {
                      s.head_kind = "rnnt";
                      s.pred_n_layers = 2;
                      s.omit.insert("pred.lstm.1.Wh");
                    },
                    "pred.lstm.1.Wh"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GigaamLoad, RefusesAFileWithoutTokenizer) {
  GigaamFixtureSpec spec;
  spec.omit.insert("tokenizer");
  EXPECT_EQ(load_status_of(fixture::make_gigaam_fixture(spec)), ZELCOR_ERR_GGUF_LOAD);
}

TEST(GigaamLoad, EachHeadKindNeedsOnlyItsOwnTensors) {
  for (const char* kind : {"ctc", "rnnt"}) {
    GigaamFixtureSpec spec;
    spec.head_kind = kind;
    spec.pred_n_layers = 2;
    LoadedModel m(fixture::make_gigaam_fixture(spec));
    ASSERT_EQ(m.load_status, ZELCOR_OK) << kind;
    const auto& model = *static_cast<const GigaamModel*>(m.model);
    const GigaamHeadTensors& head = model.weights.head;
    const bool ctc = std::string(kind) == "ctc";
    EXPECT_EQ(head.ctc_w != nullptr, ctc) << kind;
    EXPECT_EQ(head.pred_embed != nullptr, !ctc) << kind;
    EXPECT_EQ(head.lstm.size(), ctc ? 0u : 2u) << kind;
    EXPECT_EQ(model.hp.head_kind, ctc ? kGigaamHeadCtc : kGigaamHeadRnnt);
    EXPECT_EQ(model.weights.layers.size(), 2u);
  }
}

TEST(GigaamLoad, ReadsTheFrontEndTablesBackFromTheFile) {
  GigaamFixtureSpec spec;
  LoadedModel m(fixture::make_gigaam_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const GigaamFrontend& fe = static_cast<const GigaamModel*>(m.model)->frontend;
  EXPECT_EQ(fe.n_bins, 201);
  EXPECT_EQ(fe.num_mels, 16);
  EXPECT_EQ(fe.window, fixture::fixture_tensor_values(spec, "frontend.window"));
  EXPECT_EQ(fe.filterbank, fixture::fixture_tensor_values(spec, "frontend.mel_filterbank"));
}

TEST(GigaamLoad, QuantisedAndHalfPrecisionWeightsLoadAndRun) {
  GigaamFixtureSpec spec;
  spec.d_model = 32;
  spec.head_feat_in = 32;
  spec.d_ff = 64;
  spec.matrix_type = GGML_TYPE_Q8_0;
  spec.conv_type = GGML_TYPE_F16;
  LoadedModel m(fixture::make_gigaam_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> audio = noise_audio(16000, 3);
  EXPECT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), nullptr), ZELCOR_OK);
  EXPECT_EQ(zelcor_returned_timestamp_kind(m.session), ZELCOR_TIMESTAMPS_TOKEN);
}

}  // namespace
}  // namespace zelcor::gigaam::test
