// The request's languages, the two prompt formats, the transcript prefix and the request check.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "canary_fixture.h"
#include "models/canary/canary_arch.h"
#include "models/canary/canary_model.h"
#include "models/canary/canary_prompt.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::canary::test {
namespace {

using fixture::CanaryFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;
using Ids = std::vector<int32_t>;
namespace fx = fixture;

const CanaryModel& loaded_canary(const LoadedModel& m) { return *static_cast<const CanaryModel*>(m.model); }

zelcor_run_params default_params() {
  zelcor_run_params p{};
  p.struct_size = sizeof(p);
  return p;
}

zelcor_run_params params_for(const char* language, const char* target, bool translate) {
  zelcor_run_params p = default_params();
  p.language = language;
  p.target_language = target;
  p.task = translate ? ZELCOR_TASK_TRANSLATE : ZELCOR_TASK_TRANSCRIBE;
  return p;
}

TEST(CanaryRequest, LanguagesTaskAndPunctuationFromTheParams) {
  const CanaryRequest none = canary_request(nullptr);
  EXPECT_EQ(none.source, "en");
  EXPECT_EQ(none.target, "en");
  EXPECT_FALSE(none.translate);
  EXPECT_TRUE(none.pnc);

  zelcor_run_params p = params_for("de", "fr", false);
  EXPECT_EQ(canary_request(&p).target, "de");  // a target only counts for a translation
  p.task = ZELCOR_TASK_TRANSLATE;
  EXPECT_EQ(canary_request(&p).target, "fr");
  EXPECT_EQ(canary_request(&p).output_language(), "fr");
  p.target_language = nullptr;
  EXPECT_EQ(canary_request(&p).target, "de");
  p.pnc = ZELCOR_TOGGLE_OFF;
  EXPECT_FALSE(canary_request(&p).pnc);
  p.pnc = ZELCOR_TOGGLE_ON;
  EXPECT_TRUE(canary_request(&p).pnc);
}

struct LanguageCase {
  const char* name;
  const char* source;
  const char* target;
  bool translate;
  std::optional<std::vector<std::string>> pairs;
  int status;
  const char* message;  // empty for success
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class Languages : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(Languages, ResolvedOrRefused) {
  const LanguageCase& c = GetParam();
  CanaryFixtureSpec spec;
  spec.translation_pairs = c.pairs;
  LoadedModel m(fx::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const zelcor_run_params p = params_for(c.source, c.target, c.translate);
  CanaryRequest request = canary_request(&p);
  LogCapture log;
  EXPECT_EQ(resolve_canary_languages(loaded_canary(m), true, request), c.status);
  if (c.status == ZELCOR_OK) {
    EXPECT_EQ(request.src_id, lang_token_id(loaded_canary(m), request.source.c_str()));
    EXPECT_EQ(request.tgt_id, lang_token_id(loaded_canary(m), request.target.c_str()));
  } else {
    EXPECT_TRUE(log.contains(c.message)) << c.message;
  }
  // Unlogged for a batch, with the same status.
  CanaryRequest quiet = canary_request(&p);
  LogCapture quiet_log;
  EXPECT_EQ(resolve_canary_languages(loaded_canary(m), false, quiet), c.status);
  EXPECT_TRUE(quiet_log.lines().empty());
}

const std::vector<std::string> kEnDe = {"en>de"};

INSTANTIATE_TEST_SUITE_P(
    Table, Languages,
    ::testing::Values(
        LanguageCase{"transcribe", "de", nullptr, false, std::nullopt, ZELCOR_OK, ""},
        LanguageCase{"translate_without_pairs_key", "de", "fr", true, std::nullopt, ZELCOR_OK, ""},
        LanguageCase{"translate_advertised_pair", "en", "de", true, kEnDe, ZELCOR_OK, ""},
        LanguageCase{"source_without_token", "xx", nullptr, false, std::nullopt,
                     ZELCOR_ERR_UNSUPPORTED_LANGUAGE,
                     "canary run: source language 'xx' has no token id (model supports 3 langs)"},
        LanguageCase{"target_without_token", "en", "xx", true, std::nullopt, ZELCOR_ERR_UNSUPPORTED_LANGUAGE,
                     "canary run: target language 'xx' has no token id (model supports 3 langs)"},
        LanguageCase{"pair_not_advertised", "en", "fr", true, kEnDe, ZELCOR_ERR_UNSUPPORTED_LANGUAGE,
                     "canary run: translation pair 'en>fr' is not advertised"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CanaryLanguages, TokenIdsAndPairs) {
  CanaryFixtureSpec spec;
  spec.translation_pairs = kEnDe;
  LoadedModel m(fx::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const CanaryModel& model = loaded_canary(m);
  EXPECT_EQ(lang_token_id(model, "fr"), fx::kFr);
  EXPECT_EQ(lang_token_id(model, "xx"), -1);
  EXPECT_EQ(lang_token_id(model, nullptr), -1);
  EXPECT_TRUE(translation_pair_allowed(model, "en", "de"));
  EXPECT_FALSE(translation_pair_allowed(model, "de", "en"));
  EXPECT_FALSE(translation_pair_allowed(model, "", "de"));
  EXPECT_FALSE(translation_pair_allowed(model, "en", nullptr));
}

// A request with its language tokens set.
CanaryRequest request_of(int32_t src, int32_t tgt, bool translate, bool pnc) {
  CanaryRequest r;
  r.src_id = src;
  r.tgt_id = tgt;
  r.translate = translate;
  r.pnc = pnc;
  return r;
}

struct PromptCase {
  const char* name;
  std::function<void(CanaryFixtureSpec&)> edit;
  CanaryRequest request;
  Ids prefix;
  Ids expected;  // empty: the prompt cannot be built
};

void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class Prompts : public ::testing::TestWithParam<PromptCase> {};

TEST_P(Prompts, BuiltFromTheSpecialIds) {
  const PromptCase& c = GetParam();
  CanaryFixtureSpec spec;
  c.edit(spec);
  LoadedModel m(fx::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(build_canary_prompt(loaded_canary(m), c.request, c.prefix), c.expected);
}

void format_canary(CanaryFixtureSpec& s) { s.prompt_format = "canary"; }

INSTANTIATE_TEST_SUITE_P(
    Canary, Prompts,
    ::testing::Values(PromptCase{"transcribe",
                                 format_canary,
                                 request_of(fx::kEn, fx::kEn, false, true),
                                 {},
                                 {fx::kStartOfTranscript, fx::kEn, fx::kTranscribe, fx::kEn, fx::kPnc}},
                      PromptCase{"translate",
                                 format_canary,
                                 request_of(fx::kEn, fx::kDe, true, true),
                                 {},
                                 {fx::kStartOfTranscript, fx::kEn, fx::kTranslate, fx::kDe, fx::kPnc}},
                      PromptCase{"other_target_without_translate_task",
                                 format_canary,
                                 request_of(fx::kEn, fx::kDe, false, true),
                                 {},
                                 {fx::kStartOfTranscript, fx::kEn, fx::kTranslate, fx::kDe, fx::kPnc}},
                      PromptCase{"pnc_off",
                                 format_canary,
                                 request_of(fx::kDe, fx::kDe, false, false),
                                 {},
                                 {fx::kStartOfTranscript, fx::kDe, fx::kTranscribe, fx::kDe, fx::kNoPnc}},
                      PromptCase{"prefix_unused",
                                 format_canary,
                                 request_of(fx::kEn, fx::kEn, false, true),
                                 {22},
                                 {fx::kStartOfTranscript, fx::kEn, fx::kTranscribe, fx::kEn, fx::kPnc}},
                      PromptCase{"translate_without_its_token",
                                 [](auto& s) {
                                   format_canary(s);
                                   s.special.erase("translate_id");
                                 },
                                 request_of(fx::kEn, fx::kDe, true, true),
                                 {},
                                 {fx::kStartOfTranscript, fx::kEn, fx::kTranscribe, fx::kDe, fx::kPnc}},
                      PromptCase{"no_task_token",
                                 [](auto& s) {
                                   format_canary(s);
                                   s.special.erase("transcribe_id");
                                 },
                                 request_of(fx::kEn, fx::kEn, false, true),
                                 {},
                                 {}},
                      PromptCase{"negative_start",
                                 [](auto& s) {
                                   format_canary(s);
                                   s.special["startoftranscript_id"] = -1;
                                 },
                                 request_of(fx::kEn, fx::kEn, false, true),
                                 {},
                                 {}},
                      PromptCase{"no_nopnc_token",
                                 [](auto& s) {
                                   format_canary(s);
                                   s.special.erase("nopnc_id");
                                 },
                                 request_of(fx::kEn, fx::kEn, false, false),
                                 {},
                                 {}},
                      PromptCase{"id_past_the_vocabulary",
                                 [](auto& s) {
                                   format_canary(s);
                                   s.special["pnc_id"] = 400;
                                 },
                                 request_of(fx::kEn, fx::kEn, false, true),
                                 {},
                                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

const Ids kCanary2 = {
    fx::kStartOfContext, fx::kStartOfTranscript, fx::kEmoUndefined, fx::kEn, fx::kDe, fx::kPnc,
    fx::kNoItn,          fx::kNoTimestamp,       fx::kNoDiarize};

Ids with(Ids head, const Ids& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

INSTANTIATE_TEST_SUITE_P(
    Canary2, Prompts,
    ::testing::Values(
        PromptCase{"nine_ids", [](auto&) {}, request_of(fx::kEn, fx::kDe, true, true), {}, kCanary2},
        PromptCase{"prefix_last",
                   [](auto&) {},
                   request_of(fx::kEn, fx::kDe, true, true),
                   {22, 23},
                   with(kCanary2, {22, 23})},
        PromptCase{"single_sp_word_start_first",
                   [](auto& s) { s.single_sp = true; },
                   request_of(fx::kEn, fx::kDe, true, true),
                   {22},
                   with(with({fx::kWordStart}, kCanary2), {22})},
        PromptCase{"pnc_off",
                   [](auto&) {},
                   request_of(fx::kEn, fx::kEn, false, false),
                   {},
                   {fx::kStartOfContext, fx::kStartOfTranscript, fx::kEmoUndefined, fx::kEn, fx::kEn,
                    fx::kNoPnc, fx::kNoItn, fx::kNoTimestamp, fx::kNoDiarize}},
        PromptCase{"no_start_of_context",
                   [](auto& s) { s.special.erase("startofcontext_id"); },
                   request_of(fx::kEn, fx::kEn, false, true),
                   {},
                   {}},
        PromptCase{"no_noitn",
                   [](auto& s) { s.special.erase("noitn_id"); },
                   request_of(fx::kEn, fx::kEn, false, true),
                   {},
                   {}},
        PromptCase{"no_notimestamp",
                   [](auto& s) { s.special.erase("notimestamp_id"); },
                   request_of(fx::kEn, fx::kEn, false, true),
                   {},
                   {}},
        PromptCase{"no_nodiarize",
                   [](auto& s) { s.special.erase("nodiarize_id"); },
                   request_of(fx::kEn, fx::kEn, false, true),
                   {},
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrefixCase {
  const char* name;
  bool single_sp;
  const char* prefix;
  const char* language;
  int status;
  Ids expected;
  const char* message;  // empty: none expected
};

void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

class Prefixes : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(Prefixes, EncodedInTheLanguagesIds) {
  const PrefixCase& c = GetParam();
  CanaryFixtureSpec spec;
  spec.single_sp = c.single_sp;
  LoadedModel m(fx::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  Ids ids = {99};
  LogCapture log;
  EXPECT_EQ(encode_prefix(loaded_canary(m), c.prefix, c.language, ids), c.status);
  if (c.status == ZELCOR_OK) {
    EXPECT_EQ(ids, c.expected);
  }
  if (c.message[0] != '\0') {
    EXPECT_TRUE(log.contains(c.message)) << c.message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Prefixes,
    ::testing::Values(PrefixCase{"english_slice", false, "hi", "en", ZELCOR_OK, {22}, ""},
                      PrefixCase{"german_slice", false, "hi", "de", ZELCOR_OK, {30}, ""},
                      // The space and the unknown letter stay inside the slice: its own word start and <unk>.
                      PrefixCase{"unknown_in_slice", false, "hi  z ", "en", ZELCOR_OK, {22, 18, 17}, ""},
                      PrefixCase{"german_unknown_in_slice", false, "hi z", "de", ZELCOR_OK, {30, 26, 25}, ""},
                      PrefixCase{"whole_vocabulary", true, "hi", "fr", ZELCOR_OK, {22}, ""},
                      PrefixCase{"empty", false, "", "fr", ZELCOR_OK, {}, ""},
                      PrefixCase{"null", false, nullptr, "fr", ZELCOR_OK, {}, ""},
                      PrefixCase{"language_without_slice",
                                 false,
                                 "hi",
                                 "fr",
                                 ZELCOR_ERR_UNSUPPORTED_LANGUAGE,
                                 {},
                                 "canary run: no tokenizer for prefix language 'fr'"},
                      PrefixCase{
                          "control_piece", false, "<|en|> hi", "en", ZELCOR_ERR_INVALID_ARGUMENT, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The request check: a "canary2" prefix that cannot be encoded, or whose prompt does not fit the
// decoder context, is refused before any run.
TEST(CanaryValidateRequest, RefusesPrefixesThatCannotBeEncodedOrDoNotFit) {
  LoadedModel m(fx::make_canary_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  auto validate = canary_ops().validate_request;
  ASSERT_NE(validate, nullptr);
  zelcor_run_params p = params_for("en", nullptr, false);
  EXPECT_EQ(validate(m.session, &p), ZELCOR_OK);  // no prefix
  p.prefix = "hi hi hi";                          // three ids: 12 prompt tokens
  m.session->n_ctx = 12;
  EXPECT_EQ(validate(m.session, &p), ZELCOR_OK);
  m.session->n_ctx = 11;
  LogCapture log;
  EXPECT_EQ(validate(m.session, &p), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(
      log.contains("canary run: a 12-token decoder prompt does not fit the 11-token decoder context; shorten "
                   "the transcript prefix or raise zelcor_session_params.n_ctx"));
  // The same through the library's run, which then does not start.
  const std::vector<float> audio(1600, 0.0f);
  EXPECT_EQ(zelcor_run(m.session, audio.data(), static_cast<int>(audio.size()), &p),
            ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(m.session->encode_us, 0);

  m.session->n_ctx = 0;
  p.language = "fr";
  EXPECT_EQ(validate(m.session, &p), ZELCOR_ERR_UNSUPPORTED_LANGUAGE);
  p.prefix = "<|pnc|>";
  EXPECT_EQ(validate(m.session, &p), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(validate(m.session, nullptr), ZELCOR_OK);
}

TEST(CanaryValidateRequest, FormatCanaryIgnoresThePrefix) {
  CanaryFixtureSpec spec;
  spec.prompt_format = "canary";
  LoadedModel m(fx::make_canary_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  zelcor_run_params p = params_for("fr", nullptr, false);
  p.prefix = "hi";
  m.session->n_ctx = 2;
  EXPECT_EQ(canary_ops().validate_request(m.session, &p), ZELCOR_OK);
}

}  // namespace
}  // namespace zelcor::canary::test
