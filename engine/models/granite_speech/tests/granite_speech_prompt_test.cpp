// The request check and the prompt: the instruction by variant and request, translation targets,
// keywords through the budget, the chat and the plain layout, the transcript prefix.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "granite_speech_test_support.h"
#include "models/granite_speech/granite_speech_prompt.h"
#include "testkit/loaded_model.h"

namespace zelcor::granite::test {
namespace {

using fixture::GraniteSpeechFixtureSpec;
using fixture::make_granite_speech_fixture;
using testkit::LogCapture;

GraniteSpeechFixtureSpec capable_spec() {
  GraniteSpeechFixtureSpec s;
  s.capabilities = {{"word_timestamps", true},
                    {"speaker_diarization", true},
                    {"vocabulary", true},
                    {"transcript_prefix", true}};
  return s;
}

TEST(GraniteSpeechValidation, RequestTable) {
  LoadedGranite m(make_granite_speech_fixture(capable_spec()).file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  struct Case {
    const char* name;
    int task, timestamps, diarize;
    const char* prefix;
    int status;
  };
  const Case cases[] = {
      {"prefix with word timestamps", 0, 3, 0, "The", ZELCOR_ERR_INVALID_ARGUMENT},
      {"prefix with speakers", 0, 0, 2, "The", ZELCOR_ERR_INVALID_ARGUMENT},
      {"prefix in plain transcription", 0, 1, 1, "The", ZELCOR_OK},
      {"speakers while translating", 1, 0, 2, nullptr, ZELCOR_ERR_INVALID_ARGUMENT},
      {"speakers with segment times", 0, 2, 2, nullptr, ZELCOR_ERR_UNSUPPORTED_TIMESTAMPS},
      {"speakers with word times", 0, 3, 2, nullptr, ZELCOR_ERR_UNSUPPORTED_TIMESTAMPS},
      {"speakers with token times", 0, 4, 2, nullptr, ZELCOR_ERR_UNSUPPORTED_TIMESTAMPS},
      {"speakers with automatic times", 0, 1, 2, nullptr, ZELCOR_OK},
      {"word times alone", 0, 3, 0, nullptr, ZELCOR_OK},
  };
  for (const Case& c : cases) {
    zelcor_run_params p = default_params();
    p.task = c.task;
    p.timestamps = c.timestamps;
    p.diarize = c.diarize;
    p.prefix = c.prefix;
    LogCapture log;
    EXPECT_EQ(validate_request(m.session_handle, &p), c.status) << c.name;
    if (c.prefix != nullptr && c.status != ZELCOR_OK) {
      EXPECT_TRUE(log.contains("granite: a transcript prefix is supported in plain transcription only"))
          << c.name;
    }
  }
  EXPECT_EQ(validate_request(m.session_handle, nullptr), ZELCOR_OK);

  // Without the speaker capability a diarization request is no speaker attribution.
  LoadedGranite plain(make_granite_speech_fixture().file);
  zelcor_run_params p = default_params();
  p.diarize = 2;
  p.timestamps = 3;
  EXPECT_FALSE(diarization_requested(plain.handle, &p));
  EXPECT_EQ(validate_request(plain.session_handle, &p), ZELCOR_OK);
}

TEST(GraniteSpeechPrompt, TargetLanguagesAreMatchedLowerCased) {
  EXPECT_STREQ(target_language_name("FR"), "French");
  EXPECT_STREQ(target_language_name("Deu"), "German");
  EXPECT_STREQ(target_language_name("zh-CN"), "Mandarin");
  EXPECT_STREQ(target_language_name("portuguese"), "Portuguese");
  EXPECT_EQ(target_language_name("fr-FR"), nullptr);
  EXPECT_EQ(target_language_name(""), nullptr);
}

std::vector<int32_t> encoded(const Tokenizer& vocab, const std::string& text) {
  std::vector<int32_t> ids;
  EXPECT_EQ(vocab.encode(text, ids), ZELCOR_OK) << text;
  return ids;
}

std::vector<int32_t> joined(std::initializer_list<std::vector<int32_t>> parts) {
  std::vector<int32_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The ids after the audio of the chat layout for an instruction (and a prefix's ids).
std::vector<int32_t> chat_after(const GraniteModel& m, const std::string& instruction,
                                const std::vector<int32_t>& prefix = {}) {
  const GraniteSpecialIds& id = m.ids;
  return joined({encoded(m.vocab, instruction),
                 {id.end_of_text},
                 encoded(m.vocab, "\n"),
                 {id.start_of_role},
                 encoded(m.vocab, "assistant"),
                 {id.end_of_role},
                 prefix});
}

struct PromptCase {
  const char* name;
  std::function<void(GraniteSpeechFixtureSpec&)> spec;
  std::function<void(zelcor_run_params&)> params;
  int status;
  const char* instruction;  // the chat layout's, when the status is 0
  const char* message;      // logged, when not null
};

TEST(GraniteSpeechPrompt, InstructionTable) {
  static const char* const kFoo[] = {"foo"};
  auto variant = [](const char* v) { return [v](GraniteSpeechFixtureSpec& s) { s.variant = v; }; };
  auto translate_to = [](const char* target) {
    return [target](zelcor_run_params& p) {
      p.task = 1;
      p.target_language = target;
    };
  };
  auto with_foo = [](zelcor_run_params& p) {
    p.vocabulary = kFoo;
    p.n_vocabulary = 1;
  };
  const PromptCase cases[] = {
      {"other variant", nullptr, nullptr, 0, "can you transcribe the speech into a written format?", nullptr},
      {"4.1", variant("granite-speech-4.1-2b"), nullptr, 0,
       "transcribe the speech with proper punctuation and capitalization.", nullptr},
      {"4.1 plus", variant("granite-speech-4.1-2b-plus"), nullptr, 0,
       " can you transcribe the speech into a written format?", nullptr},
      {"4.1 plus with a keyword", variant("granite-speech-4.1-2b-plus"), with_foo, 0,
       " Can you transcribe the speech into a written format? Keywords: foo", nullptr},
      {"keyword on another variant", nullptr, with_foo, 0,
       "can you transcribe the speech into a written format? Keywords: foo", nullptr},
      {"translation", nullptr, translate_to("FR"), 0, "translate the speech to French.", nullptr},
      {"translation with keywords on 4.1", variant("granite-speech-4.1-2b"),
       [&](zelcor_run_params& p) {
         translate_to("de")(p);
         with_foo(p);
       },
       0, "translate the speech to German. Keywords: foo", nullptr},
      {"translation drops keywords elsewhere", variant("granite-speech-4.1-2b-plus"),
       [&](zelcor_run_params& p) {
         translate_to("ja")(p);
         with_foo(p);
       },
       0, "translate the speech to Japanese.",
       "granite: vocabulary is not supported with translation on this variant; ignoring 1 term(s)"},
      {"region-qualified target", nullptr, translate_to("fr-FR"), ZELCOR_ERR_INVALID_ARGUMENT, nullptr,
       "granite: target_language 'fr-FR' is not advertised"},
      {"no target", nullptr, translate_to(""), ZELCOR_ERR_INVALID_ARGUMENT, nullptr,
       "granite: translate task requires --target-language"},
      {"word timestamps", nullptr, [](zelcor_run_params& p) { p.timestamps = 3; }, 0,
       " Timestamps: Transcribe the speech. After each word, add a timestamp tag showing the end time in "
       "centiseconds, e.g. hello [T:45] world [T:82]",
       nullptr},
      {"word timestamps drop keywords", nullptr,
       [&](zelcor_run_params& p) {
         p.timestamps = 3;
         with_foo(p);
       },
       0,
       " Timestamps: Transcribe the speech. After each word, add a timestamp tag showing the end time in "
       "centiseconds, e.g. hello [T:45] world [T:82]",
       "granite: vocabulary applies to plain transcription only (not word timestamps or speaker "
       "attribution); "
       "ignoring 1 term(s)"},
      {"word timestamps with speakers", nullptr,
       [](zelcor_run_params& p) {
         p.timestamps = 3;
         p.diarize = 2;
       },
       ZELCOR_ERR_INVALID_ARGUMENT, nullptr,
       "granite: diarize=ON and timestamps=word are mutually exclusive tasks; request one or the other"},
      {"speakers", nullptr, [](zelcor_run_params& p) { p.diarize = 2; }, 0,
       " Speaker attribution: Transcribe and denote who is speaking by adding [Speaker 1]: and [Speaker 2]: "
       "tags "
       "before speaker turns.",
       nullptr},
      {"word timestamps of a model without them",
       [](GraniteSpeechFixtureSpec& s) { s.capabilities.erase("word_timestamps"); },
       [](zelcor_run_params& p) { p.timestamps = 3; }, 0,
       "can you transcribe the speech into a written format?", nullptr},
  };
  for (const PromptCase& c : cases) {
    GraniteSpeechFixtureSpec spec = capable_spec();
    if (c.spec) c.spec(spec);
    LoadedGranite m(make_granite_speech_fixture(spec).file);
    ASSERT_EQ(m.load_status, ZELCOR_OK) << c.name;
    zelcor_run_params p = default_params();
    if (c.params) c.params(p);
    std::vector<int32_t> before, after;
    LogCapture log;
    EXPECT_EQ(build_prompt(m.model(), &p, 100, before, after), c.status) << c.name;
    if (c.message != nullptr) {
      EXPECT_TRUE(log.contains(c.message)) << c.name << ": " << c.message;
    }
    if (c.status == ZELCOR_OK) {
      EXPECT_EQ(after, chat_after(m.model(), c.instruction)) << c.name;
    }
  }
}

TEST(GraniteSpeechPrompt, TheChatLayoutOpensWithTheSystemAndUserTurns) {
  for (const char* variant : {"granite-speech", "granite-speech-4.1-2b-plus"}) {
    GraniteSpeechFixtureSpec spec;
    spec.variant = variant;
    LoadedGranite m(make_granite_speech_fixture(spec).file);
    const GraniteModel& model = m.model();
    const GraniteSpecialIds& id = model.ids;
    const std::string system =
        std::string(variant) == "granite-speech"
            ? "You are a helpful assistant. Please ensure responses are professional, accurate, and safe."
            : "Knowledge Cutoff Date: April 2024.\nToday's Date: December 19, 2024.\nYou are Granite, "
              "developed by "
              "IBM. You are a helpful AI assistant";
    std::vector<int32_t> before, after;
    ASSERT_EQ(build_prompt(model, nullptr, 100, before, after), ZELCOR_OK);
    EXPECT_EQ(before, joined({{id.start_of_role},
                              encoded(model.vocab, "system"),
                              {id.end_of_role},
                              encoded(model.vocab, system),
                              {id.end_of_text},
                              encoded(model.vocab, "\n"),
                              {id.start_of_role},
                              encoded(model.vocab, "user"),
                              {id.end_of_role}}))
        << variant;
  }
}

TEST(GraniteSpeechPrompt, ThePrefixFollowsTheAssistantTurnInPlainTranscriptionOnly) {
  LoadedGranite m(make_granite_speech_fixture(capable_spec()).file);
  const GraniteModel& model = m.model();
  zelcor_run_params p = default_params();
  p.prefix = "The";
  std::vector<int32_t> before, after, prefix;
  ASSERT_EQ(model.vocab.encode_prompt_text("The", prefix, "prefix"), ZELCOR_OK);
  ASSERT_EQ(build_prompt(model, &p, 100, before, after), ZELCOR_OK);
  EXPECT_EQ(after, chat_after(model, "can you transcribe the speech into a written format?", prefix));

  p.diarize = 2;
  before.clear();
  after.clear();
  LogCapture log;
  EXPECT_EQ(build_prompt(model, &p, 100, before, after), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("granite: a transcript prefix is supported in plain transcription only"));
}

TEST(GraniteSpeechPrompt, WithoutRoleMarkersThePlainLayoutIgnoresThePrefix) {
  GraniteSpeechFixtureSpec spec = capable_spec();
  spec.chat_template = "{{ messages }}";
  LoadedGranite m(make_granite_speech_fixture(spec).file);
  const GraniteModel& model = m.model();
  zelcor_run_params p = default_params();
  p.prefix = "The";
  std::vector<int32_t> before, after;
  ASSERT_EQ(build_prompt(model, &p, 100, before, after), ZELCOR_OK);
  EXPECT_EQ(before, encoded(model.vocab, "USER: "));
  EXPECT_EQ(after, encoded(model.vocab, "can you transcribe the speech into a written format?\n ASSISTANT:"));
}

TEST(GraniteSpeechPrompt, KeywordsTakeTheBudgetAndANegativeBudgetKeepsNone) {
  static const char* const kTerms[] = {"foo", "bar", "baz"};
  LoadedGranite m(make_granite_speech_fixture(capable_spec()).file);
  const GraniteModel& model = m.model();
  zelcor_run_params p = default_params();
  p.vocabulary = kTerms;
  p.n_vocabulary = 3;
  const std::string base = "can you transcribe the speech into a written format?";
  struct Case {
    int32_t budget;
    const char* keywords;
  };
  const int32_t all = static_cast<int32_t>(encoded(model.vocab, " Keywords: foo, bar, baz").size());
  const int32_t two = static_cast<int32_t>(encoded(model.vocab, " Keywords: foo, bar").size());
  const Case cases[] = {{all, " Keywords: foo, bar, baz"}, {all - 1, " Keywords: foo, bar"}, {-5, ""}};
  for (const Case& c : cases) {
    std::vector<int32_t> before, after;
    int32_t count = -1;
    ASSERT_EQ(build_prompt(model, &p, c.budget, before, after, &count), ZELCOR_OK) << c.budget;
    EXPECT_EQ(after, chat_after(model, base + c.keywords)) << c.budget;
    EXPECT_EQ(count, c.budget == all ? all : c.budget > 0 ? two : 0) << c.budget;
  }
}

}  // namespace
}  // namespace zelcor::granite::test
