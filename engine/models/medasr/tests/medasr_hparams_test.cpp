// The keys of a MedASR file and their checks, and the frame, audio-limit and encoder-length rules.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "medasr_fixture.h"
#include "medasr_test_support.h"
#include "models/medasr/medasr_hparams.h"

namespace zelcor::medasr::test {
namespace {

using fixture::MedAsrFixtureSpec;

const char* const kRequiredKeys[] = {
    "stt.medasr.encoder.n_layers",
    "stt.medasr.encoder.hidden",
    "stt.medasr.encoder.n_heads",
    "stt.medasr.encoder.n_kv_heads",
    "stt.medasr.encoder.head_dim",
    "stt.medasr.encoder.intermediate",
    "stt.medasr.encoder.hidden_act",
    "stt.medasr.encoder.conv_kernel",
    "stt.medasr.encoder.conv_residual_w0",
    "stt.medasr.encoder.conv_residual_w1",
    "stt.medasr.encoder.ff_residual_w0",
    "stt.medasr.encoder.ff_residual_w1",
    "stt.medasr.encoder.layer_norm_eps",
    "stt.medasr.encoder.max_pos_emb",
    "stt.medasr.encoder.batch_norm_momentum",
    "stt.medasr.encoder.rope_theta",
    "stt.medasr.encoder.rope_type",
    "stt.medasr.encoder.num_mel_bins",
    "stt.medasr.encoder.sub_kernel",
    "stt.medasr.encoder.sub_stride",
    "stt.medasr.encoder.sub_channels",
    "stt.medasr.encoder.sub_n_layers",
    "stt.medasr.ctc.vocab_size",
    "stt.medasr.ctc.blank_id",
    "stt.frontend.type",
    "stt.frontend.sample_rate",
    "stt.frontend.num_mels",
    "stt.frontend.n_fft",
    "stt.frontend.win_length",
    "stt.frontend.hop_length",
    "stt.frontend.window",
    "stt.frontend.normalize",
    "stt.frontend.pad_mode",
    "stt.frontend.mel_norm",
    "stt.frontend.log_clamp_min",
    "stt.frontend.mel_lower_hz",
    "stt.frontend.mel_upper_hz",
};

TEST(MedAsrKeys, EveryKeyIsRequiredWithItsType) {
  ASSERT_EQ(load_status_of({}), ZELCOR_OK);
  for (const char* key : kRequiredKeys) {
    const std::string message = std::string("medasr: required KV \"") + key + "\" missing or wrong type";
    for (const bool retype : {false, true}) {
      MedAsrFixtureSpec spec;
      (retype ? spec.retyped : spec.omit).insert(key);
      LogCapture log;
      EXPECT_EQ(load_status_of(spec), ZELCOR_ERR_GGUF_LOAD) << key << (retype ? " retyped" : " missing");
      EXPECT_TRUE(log.contains(message)) << key << (retype ? " retyped" : " missing");
    }
  }
}

struct RefusalCase {
  const char* name;
  std::function<void(MedAsrFixtureSpec&)> change;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class MedAsrKeyChecks : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MedAsrKeyChecks, RefuseTheFileWithTheirMessage) {
  MedAsrFixtureSpec spec;
  GetParam().change(spec);
  LogCapture log;
  EXPECT_EQ(load_status_of(spec), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains(GetParam().message)) << GetParam().message;
}

void write(MedAsrFixtureSpec& s, const char* key, uint32_t value) {
  s.written_u32[std::string("stt.medasr.encoder.") + key] = value;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MedAsrKeyChecks,
    ::testing::Values(
        RefusalCase{"hidden_not_divisible_by_heads",
                    [](MedAsrFixtureSpec& s) {
                      write(s, "hidden", 512);
                      write(s, "n_heads", 6);
                    },
                    "medasr: invariant hidden % n_heads != 0 (hidden=512, n_heads=6)"},
        RefusalCase{"no_heads", [](MedAsrFixtureSpec& s) { write(s, "n_heads", 0); },
                    "medasr: invariant hidden % n_heads != 0 (hidden=16, n_heads=0)"},
        RefusalCase{"three_subsampling_layers", [](MedAsrFixtureSpec& s) { s.sub_n_layers = 3; },
                    "medasr: unsupported subsampling shape (n_layers=3, stride=2) — only 2 stride-2 convs "
                    "implemented"},
        RefusalCase{"subsampling_stride_1", [](MedAsrFixtureSpec& s) { s.sub_stride = 1; },
                    "medasr: unsupported subsampling shape (n_layers=2, stride=1) — only 2 stride-2 convs "
                    "implemented"},
        RefusalCase{"rope_type_other_than_default", [](MedAsrFixtureSpec& s) { s.rope_type = "yarn"; },
                    "medasr: unsupported rope_type=yarn (expected default)"},
        RefusalCase{"odd_head_width", [](MedAsrFixtureSpec& s) { write(s, "n_heads", 16); },
                    "medasr: head width hidden / n_heads = 1 is odd"},
        RefusalCase{"no_conv_kernel", [](MedAsrFixtureSpec& s) { write(s, "conv_kernel", 0); },
                    "medasr: kernels must be positive (conv_kernel=0, sub_kernel=3)"},
        RefusalCase{"no_subsampling_kernel", [](MedAsrFixtureSpec& s) { write(s, "sub_kernel", 0); },
                    "medasr: kernels must be positive (conv_kernel=5, sub_kernel=0)"},
        RefusalCase{"mel_bins_other_than_the_front_end_mels",
                    [](MedAsrFixtureSpec& s) { write(s, "num_mel_bins", 10); },
                    "medasr: encoder.num_mel_bins=10 differs from frontend.num_mels=8"},
        RefusalCase{"size_beyond_int32", [](MedAsrFixtureSpec& s) { write(s, "n_layers", 0x80000000u); },
                    "medasr: stt.medasr.encoder.n_layers=2147483648 is out of range"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(MedAsrKeys, ValuesThatChangeNothingAreOnlyTypeChecked) {
  MedAsrFixtureSpec spec;
  spec.hidden_act = "gelu";
  spec.n_kv_heads = 1;
  spec.head_dim = 3;
  spec.batch_norm_momentum = 0.9f;
  LoadedMedAsr m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  EXPECT_EQ(m.model().hp.hidden_act, "gelu");
  EXPECT_EQ(m.model().hp.n_kv_heads, 1);
  EXPECT_EQ(m.model().hp.mel_norm, "slaney");
}

MedAsrHParams timing(int32_t hop, int32_t rate, int32_t max_pos_emb, int32_t stride = 2, int32_t layers = 2) {
  MedAsrHParams hp;
  hp.hop_length = hop;
  hp.sample_rate = rate;
  hp.max_pos_emb = max_pos_emb;
  hp.sub_stride = stride;
  hp.sub_n_layers = layers;
  return hp;
}

TEST(MedAsrLengths, FrameDurationAndAnnouncedLimit) {
  struct Case {
    MedAsrHParams hp;
    int64_t frame_ms;
    int64_t max_audio_ms;
  };
  const Case cases[] = {
      {timing(160, 16000, 5000), 40, 200000},  {timing(160, 16000, 0), 40, 0},
      {timing(320, 16000, 100), 80, 8000},     {timing(160, 8000, 10), 80, 800},
      {timing(0, 16000, 5000), 0, 0},          {timing(160, 0, 5000), 0, 0},
      {timing(160, 16000, 10, 0, 2), 40, 400},  // no stride: the factor 4
      {timing(160, 16000, 10, 3, 1), 30, 300},
  };
  for (const Case& c : cases) {
    const std::string what = "hop " + std::to_string(c.hp.hop_length) + " rate " +
                             std::to_string(c.hp.sample_rate) + " max_pos_emb " +
                             std::to_string(c.hp.max_pos_emb);
    EXPECT_EQ(medasr_frame_ms(c.hp), c.frame_ms) << what;
    EXPECT_EQ(medasr_max_audio_ms(c.hp), c.max_audio_ms) << what;
  }
}

TEST(MedAsrLengths, EncoderFramesOfTwoUnpaddedConvolutions) {
  MedAsrHParams hp;
  hp.sub_kernel = 3;
  hp.sub_stride = 2;
  const std::pair<int32_t, int32_t> cases[] = {{100, 24}, {60, 14}, {8, 1}, {7, 1}, {6, 0}, {3, 0}, {0, 0}};
  for (const auto& [mel, enc] : cases) EXPECT_EQ(medasr_encoder_frames(hp, mel), enc) << mel << " mel frames";
  hp.sub_kernel = 5;
  EXPECT_EQ(medasr_encoder_frames(hp, 100), 22);  // (100 - 5) / 2 + 1 = 48, (48 - 5) / 2 + 1 = 22
  EXPECT_EQ(medasr_encoder_frames(hp, 12), 0);
  EXPECT_EQ(medasr_encoder_frames(hp, 13), 1);
}

TEST(MedAsrLengths, TheModelAnnouncesItsLimit) {
  MedAsrFixtureSpec spec;
  spec.max_pos_emb = 5000;
  LoadedMedAsr m(spec);
  ASSERT_EQ(m.status(), ZELCOR_OK);
  EXPECT_EQ(m.model().caps.max_audio_ms, 200000);
  spec.max_pos_emb = 0;
  LoadedMedAsr none(spec);
  ASSERT_EQ(none.status(), ZELCOR_OK);
  EXPECT_EQ(none.model().caps.max_audio_ms, 0);
}

}  // namespace
}  // namespace zelcor::medasr::test
