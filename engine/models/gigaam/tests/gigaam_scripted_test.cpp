// The scripted CTC model end to end through the C interface: file, front end, encoder, head and
// tokenizer together decide the text.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "gigaam_fixture.h"
#include "gigaam_test_support.h"
#include "zelcor.h"

namespace zelcor::gigaam::test {
namespace {

struct ScriptedCase {
  const char* name;
  int bursts;
  const char* text;
};

void PrintTo(const ScriptedCase& c, std::ostream* os) { *os << c.name; }

class ScriptedText : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(ScriptedText, EveryBurstOfSoundAddsTheWord) {
  const ScriptedCase& c = GetParam();
  LoadedModel m(fixture::make_scripted_ctc_fixture());
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  ASSERT_NE(m.session, nullptr);
  const std::vector<float> audio = sine_bursts(c.bursts, 0.4, 0.3);
  ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), nullptr), ZELCOR_OK);
  EXPECT_STREQ(zelcor_full_text(m.session), c.text);
  EXPECT_EQ(zelcor_returned_timestamp_kind(m.session), ZELCOR_TIMESTAMPS_TOKEN);
  EXPECT_EQ(zelcor_n_tokens(m.session), c.bursts);
  EXPECT_EQ(zelcor_n_words(m.session), 0);
  EXPECT_EQ(zelcor_n_segments(m.session), 0);
}

INSTANTIATE_TEST_SUITE_P(Bursts, ScriptedText,
                         ::testing::Values(ScriptedCase{"silence", 0, ""}, ScriptedCase{"one", 1, "hi"},
                                           ScriptedCase{"two", 2, "hi hi"},
                                           ScriptedCase{"three", 3, "hi hi hi"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptedModel, TokensCarryTheirPieceAndTheFrameTimeOfTheBurstStart) {
  LoadedModel m(fixture::make_scripted_ctc_fixture());
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  // 0.3 s of silence, then sound: the first sounding encoder frame lies near 300 ms.
  const std::vector<float> audio = sine_bursts(1, 0.4, 0.3);
  ASSERT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), nullptr), ZELCOR_OK);
  ASSERT_EQ(zelcor_n_tokens(m.session), 1);
  zelcor_token token;
  zelcor_token_init(&token);
  ASSERT_EQ(zelcor_get_token(m.session, 0, &token), ZELCOR_OK);
  EXPECT_EQ(token.id, 1);
  EXPECT_STREQ(token.text, "\xE2\x96\x81hi");
  EXPECT_EQ(token.t1_ms - token.t0_ms, 40);
  EXPECT_EQ(token.t0_ms % 40, 0);
  EXPECT_GE(token.t0_ms, 240);
  EXPECT_LE(token.t0_ms, 320);
  EXPECT_STREQ(zelcor_raw_text(m.session), " hi");
}

TEST(ScriptedModel, ReportsTheArchitectureAndItsCapabilities) {
  LoadedModel m(fixture::make_scripted_ctc_fixture());
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_STREQ(zelcor_model_arch_string(m.model), "gigaam");
  EXPECT_STREQ(zelcor_model_variant_string(m.model), "gigaam-v3-e2e-rnnt");
  zelcor_capabilities caps;
  zelcor_capabilities_init(&caps);
  ASSERT_EQ(zelcor_model_get_capabilities(m.model, &caps), ZELCOR_OK);
  EXPECT_EQ(caps.native_sample_rate, 16000);
  EXPECT_EQ(caps.max_timestamp_kind, ZELCOR_TIMESTAMPS_TOKEN);
  EXPECT_EQ(caps.max_audio_ms, 25000);
  EXPECT_FALSE(caps.supports_translate);
  EXPECT_FALSE(caps.supports_streaming);
}

}  // namespace
}  // namespace zelcor::gigaam::test
