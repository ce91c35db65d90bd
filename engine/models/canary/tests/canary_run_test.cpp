// Single runs on position-scripted decoders: the published texts with and without special pieces,
// the transcript prefix in the raw text, and the run's refusals with their messages.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "canary_fixture.h"
#include "core/limits/file_value_rules.h"
#include "models/canary/canary_arch.h"
#include "models/canary/canary_model.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::canary::test {
namespace {

using fixture::CanaryFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;
namespace fx = fixture;

constexpr int32_t kHi = 22, kThe = fx::kFirstOrdinaryId;

CanaryFixtureSpec scripted(int32_t prompt_length) {
  CanaryFixtureSpec spec;
  spec.script = {kHi, fx::kPnc, kThe, fx::kPad, fx::kEosId};
  spec.script_prompt_length = prompt_length;
  return spec;
}

zelcor_run_params run_params(const char* language) {
  zelcor_run_params p{};
  p.struct_size = sizeof(p);
  p.language = language;
  return p;
}

CanarySession& run_session(LoadedModel& m) { return *static_cast<CanarySession*>(m.session); }

int run(LoadedModel& m, const zelcor_run_params* p, size_t samples = 8000) {
  const std::vector<float> audio = testkit::seeded_values(3, samples, 0.2f);
  return canary_ops().run(m.session, audio.data(), static_cast<int>(audio.size()), p);
}

struct PublishCase {
  const char* name;
  std::function<void(CanaryFixtureSpec&)> edit;
  int32_t prompt_length;
  const char* prefix;
  bool keep_special;
  const char* full_text;
  const char* raw_text;
};

void PrintTo(const PublishCase& c, std::ostream* os) { *os << c.name; }

class Publishing : public ::testing::TestWithParam<PublishCase> {};

TEST_P(Publishing, SpecialPiecesOnlyInTheRawText) {
  const PublishCase& c = GetParam();
  CanaryFixtureSpec spec = scripted(c.prompt_length);
  c.edit(spec);
  LoadedModel m(fx::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  zelcor_run_params p = run_params("en");
  p.prefix = c.prefix;
  p.keep_special_tags = c.keep_special;
  ASSERT_EQ(run(m, &p), ZELCOR_OK);
  const CanarySession& s = run_session(m);
  EXPECT_TRUE(s.has_result);
  EXPECT_EQ(s.full_text, c.full_text);
  EXPECT_EQ(s.raw_text, c.raw_text);
  ASSERT_EQ(s.segments.size(), 1u);
  EXPECT_EQ(s.segments[0].text, c.full_text);
  EXPECT_EQ(s.segments[0].t0_ms, 0);
  EXPECT_EQ(s.segments[0].t1_ms, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Publishing,
                         ::testing::Values(PublishCase{"special_filtered", [](auto&) {}, 9, nullptr, false,
                                                       "hi the", " hi<|pnc|> the<pad>"},
                                           PublishCase{"special_kept", [](auto&) {}, 9, nullptr, true,
                                                       "hi<|pnc|> the<pad>", " hi<|pnc|> the<pad>"},
                                           PublishCase{"prefix_leads_the_raw_text", [](auto&) {}, 11, "hi hi",
                                                       false, "hi the", " hi hi hi<|pnc|> the<pad>"},
                                           PublishCase{"single_sp_prefix",
                                                       [](auto& s) { s.single_sp = true; }, 11, "hi", false,
                                                       "hi the", " hi hi<|pnc|> the<pad>"},
                                           PublishCase{"format_canary_ignores_the_prefix",
                                                       [](auto& s) { s.prompt_format = "canary"; }, 5, "hi",
                                                       false, "hi the", " hi<|pnc|> the<pad>"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An encoder and a decoder of the most layers a load accepts run whole: their graphs and the run's
// scheduler are sized from the file's layer counts.
TEST(CanaryRun, TheDeepestStacksALoadAcceptsRunWhole) {
  CanaryFixtureSpec spec = scripted(9);
  spec.enc_n_layers = static_cast<uint32_t>(kMaxModelLayers);
  spec.dec_n_layers = static_cast<uint32_t>(kMaxModelLayers);
  LoadedModel m(fx::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const zelcor_run_params p = run_params("en");
  ASSERT_EQ(run(m, &p), ZELCOR_OK);
  EXPECT_EQ(run_session(m).raw_text, " hi<|pnc|> the<pad>");
}

TEST(CanaryRun, NoTokensPublishNothing) {
  CanaryFixtureSpec spec = scripted(9);
  spec.script = {fx::kEosId};
  LoadedModel m(fx::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const zelcor_run_params p = run_params("en");
  ASSERT_EQ(run(m, &p), ZELCOR_OK);
  EXPECT_FALSE(run_session(m).has_result);
  EXPECT_TRUE(run_session(m).raw_text.empty());
}

struct RunRefusalCase {
  const char* name;
  std::function<void(CanaryFixtureSpec&)> edit;
  std::function<void(zelcor_run_params&, zelcor_session&)> request;
  int status;
  const char* message;
  bool encoded;  // the refusal comes after the encoder
};

void PrintTo(const RunRefusalCase& c, std::ostream* os) { *os << c.name; }

class RunRefusals : public ::testing::TestWithParam<RunRefusalCase> {};

TEST_P(RunRefusals, RefusedWithItsMessage) {
  const RunRefusalCase& c = GetParam();
  CanaryFixtureSpec spec = scripted(9);
  c.edit(spec);
  LoadedModel m(fx::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  zelcor_run_params p = run_params("en");
  c.request(p, *m.session);
  LogCapture log;
  EXPECT_EQ(run(m, &p), c.status);
  EXPECT_TRUE(log.contains(c.message)) << c.message;
  EXPECT_EQ(run_session(m).encode_us > 0, c.encoded);
  EXPECT_FALSE(run_session(m).has_result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunRefusals,
    ::testing::Values(
        RunRefusalCase{"pair_not_advertised", [](auto& s) { s.translation_pairs = {{"en>de"}}; },
                    [](auto& p, auto&) {
                      p.task = ZELCOR_TASK_TRANSLATE;
                      p.target_language = "fr";
                    },
                    ZELCOR_ERR_UNSUPPORTED_LANGUAGE, "canary run: translation pair 'en>fr' is not advertised",
                    true},
        RunRefusalCase{"source_without_token", [](auto&) {}, [](auto& p, auto&) { p.language = "xx"; },
                    ZELCOR_ERR_UNSUPPORTED_LANGUAGE,
                    "canary run: source language 'xx' has no token id (model supports 3 langs)", true},
        RunRefusalCase{"missing_start_of_context", [](auto& s) { s.special.erase("startofcontext_id"); },
                    [](auto&, auto&) {}, ZELCOR_ERR_INVALID_ARGUMENT,
                    "canary run: failed to build prompt for format='canary2'", true},
        RunRefusalCase{"missing_transcribe",
                    [](auto& s) {
                      s.prompt_format = "canary";
                      s.special.erase("transcribe_id");
                    },
                    [](auto&, auto&) {}, ZELCOR_ERR_INVALID_ARGUMENT,
                    "canary run: failed to build prompt for format='canary'", true},
        RunRefusalCase{
            "prompt_past_the_context", [](auto&) {}, [](auto&, auto& s) { s.n_ctx = 8; },
            ZELCOR_ERR_INVALID_ARGUMENT,
            "canary run: a 9-token decoder prompt does not fit the 8-token decoder context; shorten the "
            "transcript prefix or raise zelcor_session_params.n_ctx",
            true},
        RunRefusalCase{"prefix_language_without_slice", [](auto&) {},
                    [](auto& p, auto&) {
                      p.language = "fr";
                      p.prefix = "hi";
                    },
                    ZELCOR_ERR_UNSUPPORTED_LANGUAGE, "canary run: no tokenizer for prefix language 'fr'",
                    true},
        RunRefusalCase{"too_long", [](auto& s) { s.pos_emb_max_len = 4; }, [](auto&, auto&) {},
                    ZELCOR_ERR_INPUT_TOO_LONG, "canary run: input too long — 7 encoder frames exceed the 4",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// A decode the context cuts is published, warned about, and ends with status 18.
TEST(CanaryRun, ACutDecodeIsPublishedAsTruncated) {
  CanaryFixtureSpec spec = scripted(9);
  spec.script = {kHi, kThe, 34, 35, 36, 37, 38, 39, kHi, kThe};
  LoadedModel m(fx::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  m.session->n_ctx = 12;
  const zelcor_run_params p = run_params("en");
  LogCapture log;
  EXPECT_EQ(run(m, &p), ZELCOR_ERR_OUTPUT_TRUNCATED);
  EXPECT_EQ(run_session(m).full_text, "hi the cat");
  EXPECT_TRUE(
      log.contains("canary run: output truncated at 3 tokens — decode reached the generation budget / "
                   "decoder context (12) before end-of-stream; the transcript may be incomplete."));
}

}  // namespace
}  // namespace zelcor::canary::test
