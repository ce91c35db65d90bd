// Loading: keys and their relations, tokenizer checks, capabilities, the folded batch norm and sessions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "granite_nar_reference.h"
#include "models/granite_speech_nar/granite_nar_hparams.h"
#include "models/granite_speech_nar/granite_nar_model.h"
#include "zelcor.h"

namespace zelcor::granite_nar::test {
namespace {

using fixture::GraniteNarFixtureSpec;
using testkit::LogCapture;

const GraniteNarModel& model_of(const LoadedNar& m) { return *static_cast<const GraniteNarModel*>(m.loaded.model); }

// The lines that name a key of the architecture.
std::string key_lines(const LogCapture& log) {
  std::string found;
  for (const std::string& line : log.lines())
    if (line.find("stt.granite_nar") != std::string::npos) found += line + "\n";
  return found;
}

TEST(GraniteNarLoad, AFixtureLoadsWithItsDefaultsAndCapabilities) {
  LogCapture log;
  GraniteNarFixtureSpec spec;
  spec.bpe_blank_id.reset();
  spec.layer_indices.reset();
  spec.prj_num_encoder_layers = 1;
  LoadedNar m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const GraniteNarModel& model = model_of(m);
  EXPECT_EQ(model.variant, "granite-speech-nar");
  EXPECT_EQ(model.hp.bpe_blank_id, 0);
  EXPECT_EQ(model.hp.layer_indices, std::vector<int32_t>{-1});
  EXPECT_EQ(model.hp.eos_id, fixture::kEos);
  EXPECT_EQ(model.hp.ctc_chars.size(), 6u);
  EXPECT_EQ(key_lines(log), "") << "an absent optional key logs nothing";
  zelcor_capabilities caps;
  zelcor_capabilities_init(&caps);
  ASSERT_EQ(zelcor_model_get_capabilities(m.loaded.model, &caps), ZELCOR_OK);
  EXPECT_EQ(caps.native_sample_rate, 16000);
  EXPECT_EQ(caps.max_audio_ms, static_cast<int64_t>(max_audio_ms(model.hp)));
  EXPECT_EQ(zelcor_model_supports(m.loaded.model, 3), 1);
  EXPECT_EQ(zelcor_model_supports(m.loaded.model, ZELCOR_FEATURE_VOCABULARY), 0);

  spec.variant = "granite-nar-tiny";
  LoadedNar named(spec);
  EXPECT_EQ(model_of(named).variant, "granite-nar-tiny");
}

TEST(GraniteNarLoad, TheFoldedBatchNormIsScaleAndShiftOfTheStatistics) {
  const GraniteNarFixtureSpec spec;
  LoadedNar m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const GraniteNarEncoderLayer& layer = model_of(m).weights.encoder[1];
  std::vector<float> scale(static_cast<size_t>(ggml_nelements(layer.layer.bn_scale)));
  std::vector<float> shift(scale.size());
  ggml_backend_tensor_get(layer.layer.bn_scale, scale.data(), 0, ggml_nbytes(layer.layer.bn_scale));
  ggml_backend_tensor_get(layer.layer.bn_shift, shift.data(), 0, ggml_nbytes(layer.layer.bn_shift));
  const std::string p = "enc.blocks.1.conv_bn.";
  const std::vector<float> gamma = fixture::fixture_tensor_values(spec, p + "weight");
  const std::vector<float> beta = fixture::fixture_tensor_values(spec, p + "bias");
  const std::vector<float> mean = fixture::fixture_tensor_values(spec, p + "running_mean");
  const std::vector<float> var = fixture::fixture_tensor_values(spec, p + "running_var");
  ASSERT_EQ(scale.size(), gamma.size());
  for (size_t c = 0; c < gamma.size(); ++c) {
    const double s = gamma[c] / std::sqrt(static_cast<double>(var[c]) + 1e-5);
    EXPECT_NEAR(scale[c], s, 1e-6);
    EXPECT_NEAR(shift[c], beta[c] - mean[c] * s, 1e-6);
  }
}

struct RefusalCase {
  const char* name;
  std::function<void(GraniteNarFixtureSpec&)> change;
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class GraniteNarRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(GraniteNarRefusal, TheFileIsRefusedWithItsMessage) {
  GraniteNarFixtureSpec spec;
  GetParam().change(spec);
  LogCapture log;
  EXPECT_EQ(nar_load_status(spec), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains(GetParam().message)) << GetParam().message;
}

void set_u32(GraniteNarFixtureSpec& s, const std::string& key, uint32_t value) { s.u32_values[key] = value; }

const std::string kEnc = "stt.granite_nar.encoder.";
const std::string kPrj = "stt.granite_nar.projector.";

INSTANTIATE_TEST_SUITE_P(
    Cases, GraniteNarRefusal,
    ::testing::Values(
        RefusalCase{"layer_indices_of_floats", [](GraniteNarFixtureSpec& s) { s.float_layer_indices = true; },
                    "granite_nar: encoder.layer_indices wrong type"},
        RefusalCase{"ctc_chars_not_an_array",
                    [](GraniteNarFixtureSpec& s) { s.retyped.insert("stt.granite_nar.ctc_chars"); },
                    "granite_nar: ctc_chars wrong type"},
        RefusalCase{"blank_id_of_another_type",
                    [](GraniteNarFixtureSpec& s) { s.retyped.insert(kEnc + "bpe_blank_id"); },
                    "granite_nar: \"stt.granite_nar.encoder.bpe_blank_id\" has wrong type"},
        RefusalCase{"default_capture_with_two_projector_layers",
                    [](GraniteNarFixtureSpec& s) { s.layer_indices.reset(); },
                    "granite_nar: prj_num_encoder_layers (2) != len(enc_layer_indices) (1)"},
        RefusalCase{"decoder_wider_than_the_projector",
                    [](GraniteNarFixtureSpec& s) { set_u32(s, "stt.granite_nar.text.hidden", 2048); },
                    "granite_nar: dec_hidden (2048) != prj_llm_dim (16)"},
        RefusalCase{"one_encoder_layer", [](GraniteNarFixtureSpec& s) { set_u32(s, kEnc + "n_layers", 1); },
                    "granite_nar: encoder n_layers (1) < 2"},
        RefusalCase{"input_not_two_mel_frames",
                    [](GraniteNarFixtureSpec& s) { set_u32(s, kEnc + "input_dim", 24); },
                    "granite_nar: encoder input_dim (24) != 2 x num_mels (8)"},
        RefusalCase{"no_attention_block", [](GraniteNarFixtureSpec& s) { set_u32(s, kEnc + "context_size", 0); },
                    "granite_nar: context_size (0) outside 1 .. max_pos_emb + 1 (9)"},
        RefusalCase{"blocks_beyond_the_position_table",
                    [](GraniteNarFixtureSpec& s) { set_u32(s, kEnc + "context_size", 10); },
                    "granite_nar: context_size (10) outside 1 .. max_pos_emb + 1 (9)"},
        RefusalCase{"even_convolution_kernel",
                    [](GraniteNarFixtureSpec& s) { set_u32(s, kEnc + "conv_kernel_size", 4); },
                    "granite_nar: conv_kernel_size (4) is not odd"},
        RefusalCase{"captures_narrower_than_the_encoder",
                    [](GraniteNarFixtureSpec& s) { set_u32(s, kPrj + "encoder_dim", 8); },
                    "granite_nar: prj_encoder_dim (8) != enc_hidden (16)"},
        RefusalCase{"window_not_a_multiple_of_the_rate",
                    [](GraniteNarFixtureSpec& s) { set_u32(s, kPrj + "downsample_rate", 3); },
                    "granite_nar: block_size (4) is not a positive multiple of downsample_rate (3)"},
        RefusalCase{"no_downsample_rate", [](GraniteNarFixtureSpec& s) { set_u32(s, kPrj + "downsample_rate", 0); },
                    "granite_nar: block_size (4) is not a positive multiple of downsample_rate (0)"},
        RefusalCase{"query_heads_not_grouped",
                    [](GraniteNarFixtureSpec& s) { set_u32(s, "stt.granite_nar.text.n_kv_heads", 3); },
                    "granite_nar: dec_n_heads (4) is not a multiple of dec_n_kv_heads (3)"},
        RefusalCase{"no_bpe_head", [](GraniteNarFixtureSpec& s) { set_u32(s, kEnc + "bpe_output_dim", 0); },
                    "granite_nar: bpe_output_dim is 0"},
        RefusalCase{"bpe_classes_beyond_the_vocabulary",
                    [](GraniteNarFixtureSpec& s) {
                      s.bpe_blank_id = 5u;
                      set_u32(s, kEnc + "bpe_output_dim", 301);
                    },
                    "granite_nar: bpe_output_dim (301) with blank id 5 names tokens beyond dec_vocab_size (300)"},
        RefusalCase{"tokenizer_without_eos",
                    [](GraniteNarFixtureSpec& s) {
                      s.eos = false;
                      s.n_pieces = 299;
                    },
                    "granite_nar: tokenizer has no eos_token_id"},
        RefusalCase{"tokenizer_of_another_size", [](GraniteNarFixtureSpec& s) { s.n_pieces = 299; },
                    "granite_nar: tokenizer vocab (299) != dec_vocab_size (300)"},
        RefusalCase{"filterbank_of_another_size",
                    [](GraniteNarFixtureSpec& s) { set_u32(s, "stt.frontend.n_fft", 512); },
                    "frontend.mel_filterbank"},
        RefusalCase{"missing_bpe_head_tensor",
                    [](GraniteNarFixtureSpec& s) { s.omit.insert("enc.ctc_bpe.bias"); },
                    "granite_nar: missing tensor \"enc.ctc_bpe.bias\""},
        RefusalCase{"missing_window_positions",
                    [](GraniteNarFixtureSpec& s) { s.omit.insert("prj.window_positions"); },
                    "granite_nar: missing tensor \"prj.window_positions\""},
        RefusalCase{"quantised_queries",
                    [](GraniteNarFixtureSpec& s) {
                      s.prj_hidden = 32;
                      s.tensor_types["prj.query"] = GGML_TYPE_Q8_0;
                    },
                    "granite_nar: tensor \"prj.query\" type mismatch"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(GraniteNarLoad, AFileWithoutAStoredFilterbankComputesItsOwn) {
  GraniteNarFixtureSpec spec;
  spec.omit.insert("frontend.mel_filterbank");
  LoadedNar m(spec);
  EXPECT_EQ(m.loaded.load_status, ZELCOR_OK);
}

TEST(GraniteNarLoad, WindowTablesInHalfPrecisionLoad) {
  GraniteNarFixtureSpec spec;
  spec.tensor_types["prj.query"] = GGML_TYPE_F16;
  spec.tensor_types["prj.window_positions"] = GGML_TYPE_BF16;
  EXPECT_EQ(nar_load_status(spec), ZELCOR_OK);
}

TEST(GraniteNarLoad, SessionsTakeNCtxOnlyFromRecordsThatHoldIt) {
  LoadedNar m(GraniteNarFixtureSpec{});
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  for (const auto& [size, want] : {std::pair<size_t, int32_t>{16, 0}, {sizeof(zelcor_session_params), 600}}) {
    zelcor_session_params params;
    zelcor_session_params_init(&params);
    params.n_ctx = 600;
    params.struct_size = size;
    zelcor_session* session = nullptr;
    ASSERT_EQ(zelcor_session_init(m.loaded.model, &params, &session), ZELCOR_OK);
    EXPECT_EQ(session->n_ctx, want) << size;
    zelcor_session_free(session);
  }
}

struct AudioLimitCase {
  int32_t block, rate, hop, sample_rate, max_positions;
  uint64_t want;
};

TEST(GraniteNarLoad, TheAudioLimitLeavesTextPositionsFree) {
  const AudioLimitCase cases[] = {
      {15, 5, 160, 16000, 4096, 384000},  // 1280 windows of 3 tokens, 300 ms each
      {15, 5, 160, 16000, 256, 0},        // no position left for audio
      {15, 0, 160, 16000, 4096, 384000},  // no rate: 3 tokens per window
      {15, 16, 160, 16000, 4096, 0},      // a window yields no token
      {15, 5, 0, 16000, 4096, 0},         // no hop
      {4, 2, 160, 16000, 4096, 153600},   // 1920 windows of 2 tokens, 80 ms each
  };
  for (const AudioLimitCase& c : cases) {
    GraniteNarHparams hp;
    hp.block_size = c.block;
    hp.downsample_rate = c.rate;
    hp.hop_length = c.hop;
    hp.sample_rate = c.sample_rate;
    hp.max_position_embeddings = c.max_positions;
    EXPECT_EQ(max_audio_ms(hp), c.want) << c.block << "/" << c.rate << " max " << c.max_positions;
  }
}

}  // namespace
}  // namespace zelcor::granite_nar::test
