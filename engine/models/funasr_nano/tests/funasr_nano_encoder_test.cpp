// The audio stage against the double-precision reference, from the reference front end's features, the
// encoder's debug taps and the utterance too short for one LFR frame.
#include <ggml.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/frontend/tests/frontend_reference.h"
#include "funasr_nano_test_support.h"
#include "models/funasr_nano/funasr_nano_encode.h"
#include "models/funasr_nano/funasr_nano_encoder.h"
#include "reference_audio.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"

namespace zelcor::funasr_nano::test {
namespace {

using fixture::FunAsrNanoFixtureSpec;

struct AudioCase {
  const char* name;
  std::function<void(FunAsrNanoFixtureSpec&)> change;
  double tolerance;
};

TEST(FunAsrNanoAudio, EncoderAndAdaptorMatchTheReference) {
  const AudioCase cases[] = {
      {"two blocks and a second stack", [](auto&) {}, 1e-4},
      {"four blocks without a second stack",
       [](auto& s) {
         s.n_blocks = 4;
         s.tp_blocks = 0;
       },
       1e-4},
      {"three blocks and two adaptor blocks",
       [](auto& s) {
         s.n_blocks = 3;
         s.adaptor_blocks = 2;
       },
       1e-4},
      {"no adaptor blocks", [](auto& s) { s.adaptor_blocks = 0; }, 1e-4},
      {"F16 products and memory",
       [](auto& s) {
         s.enc_matrix_type = GGML_TYPE_F16;
         s.fsmn_type = GGML_TYPE_F16;
       },
       1e-2},
  };
  const std::vector<float> audio = noise(samples_for_frames(9));
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.name);
    FunAsrNanoFixtureSpec spec;
    c.change(spec);
    const fixture::FunAsrNanoFixture fx = fixture::make_funasr_nano_fixture(spec);
    LoadedNano m(fx.file);
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    AudioTimes times;
    const int32_t frames =
        compute_features(m.session(), m.model(), audio.data(), static_cast<int>(audio.size()), times);
    ASSERT_EQ(frames, 9);
    ASSERT_EQ(encode_audio(m.session(), m.model(), frames, times), ZELCOR_OK);

    const zelcor::test::ReferenceMatrix features =
        zelcor::test::reference_kaldi(m.model().frontend->config(), audio);
    ASSERT_EQ(features.rows, 9u);
    EXPECT_LT(testkit::ref::peak_scaled_error(m.session().features, features.values), 1e-5) << "features";
    const ReferenceAudio want = reference_audio(spec, fx, features.values);
    EXPECT_LT(testkit::ref::peak_scaled_error(m.session().encoder_out, want.encoder), c.tolerance) << "encoder";
    EXPECT_LT(testkit::ref::peak_scaled_error(m.session().adaptor_out, want.adaptor), c.tolerance) << "adaptor";
  }
}

// The main stack names layer 0, its middle layer and its last one, each once.
TEST(FunAsrNanoAudio, TheEncoderTapsItsFirstMiddleAndLastBlocks) {
  struct Case {
    uint32_t n_blocks, tp_blocks;
    std::vector<std::string> main, second;
  };
  const Case cases[] = {
      {2, 0, {"enc.encoders.0.out"}, {}},
      {3, 1, {"enc.encoders.0.out", "enc.encoders.1.out"}, {"enc.tp_encoders.0.out"}},
      {4, 3,
       {"enc.encoders.0.out", "enc.encoders.1.out", "enc.encoders.2.out"},
       {"enc.tp_encoders.0.out", "enc.tp_encoders.1.out", "enc.tp_encoders.2.out"}},
  };
  for (const Case& c : cases) {
    FunAsrNanoFixtureSpec spec;
    spec.n_blocks = c.n_blocks;
    spec.tp_blocks = c.tp_blocks;
    LoadedNano m(fixture::make_funasr_nano_fixture(spec).file);
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    ggml_init_params params{size_t{8} << 20, nullptr, true};
    ggml_context* ctx = ggml_init(params);
    const FunAsrNanoEncoderGraph g = build_encoder_graph(ctx, m.model().weights, m.model().hp, 5);
    ASSERT_NE(g.graph, nullptr);
    auto names = [](std::initializer_list<ggml_tensor*> taps) {
      std::vector<std::string> out;
      for (ggml_tensor* t : taps)
        if (t != nullptr) out.emplace_back(ggml_get_name(t));
      return out;
    };
    const sanm::SanmStackTaps& s = g.stack;
    EXPECT_EQ(names({s.layer0, s.mid, s.last}), c.main) << c.n_blocks << " blocks";
    EXPECT_EQ(names({s.tp0, s.tp_mid, s.tp_last}), c.second) << c.tp_blocks << " second-stack blocks";
    EXPECT_STREQ(ggml_get_name(g.features), "frontend.fbank.lfr.cmvn.out");
    EXPECT_STREQ(ggml_get_name(g.embedded), "enc.embed.out");
    EXPECT_STREQ(ggml_get_name(g.out), "enc.tp_norm.out");
    ggml_free(ctx);
  }
}

TEST(FunAsrNanoAudio, AudioShorterThanOneFrameIsRefusedWithItsSampleCount) {
  LoadedNano m(fixture::make_funasr_nano_fixture().file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const std::vector<float> audio = noise(399);
  testkit::LogCapture log;
  EXPECT_EQ(zelcor_run(m.session_handle, audio.data(), 399, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("funasr_nano run: input too short (n_samples=399 -> T_lfr=0)"))
      << testing::PrintToString(log.lines());
  EXPECT_TRUE(m.session().encoder_out.empty()) << "no graph was built";
}

}  // namespace
}  // namespace zelcor::funasr_nano::test
