// The prompt layouts of transcription, translation and instruct runs, the translation targets,
// the context and budget rules, and the chunk count of the audio.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/voxtral/voxtral_budget.h"
#include "models/voxtral/voxtral_encode.h"
#include "models/voxtral/voxtral_prompt.h"
#include "testkit/loaded_model.h"
#include "voxtral_fixture.h"
#include "voxtral_run_support.h"
#include "voxtral_test_model.h"

namespace zelcor::voxtral::test {
namespace {

TEST(VoxtralPrompt, TranslationTargetsAndInstructions) {
  struct Target {
    const char* code;
    const char* name;
  };
  for (const Target& t :
       {Target{nullptr, "English"}, Target{"", "English"}, Target{"en", "English"}, Target{"fr", "French"},
        Target{"de", "German"}, Target{"es", "Spanish"}, Target{"it", "Italian"}, Target{"pt", "Portuguese"},
        Target{"nl", "Dutch"}, Target{"hi", "Hindi"}, Target{"sv", "sv"}, Target{"de-AT", "de-AT"}}) {
    SCOPED_TRACE(t.code != nullptr ? t.code : "null");
    EXPECT_EQ(translation_target_name(t.code), t.name);
  }
  struct Case {
    const char* name;
    bool with_params;
    zelcor_run_params params;
    bool produced;
    const char* instruction;
  };
  const Case cases[] = {
      {"no parameters", false, {}, false, ""},
      {"transcription", true, voxtral_params(ZELCOR_TASK_TRANSCRIBE, "fr"), false, ""},
      {"translation to de", true, voxtral_params(ZELCOR_TASK_TRANSLATE, nullptr, "de"), true,
       "Translate this to German."},
      {"translation to sv", true, voxtral_params(ZELCOR_TASK_TRANSLATE, nullptr, "sv"), true,
       "Translate this to sv."},
      {"translation without target", true, voxtral_params(ZELCOR_TASK_TRANSLATE), true,
       "Translate this to English."},
      {"instruct", true, voxtral_params(ZELCOR_TASK_INSTRUCT, nullptr, nullptr, "Summarise it."), true,
       "Summarise it."},
      {"instruct without prompt", true, voxtral_params(ZELCOR_TASK_INSTRUCT, nullptr, nullptr, ""), false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "stale";
    EXPECT_EQ(build_instruction(c.with_params ? &c.params : nullptr, out), c.produced);
    EXPECT_EQ(out, c.instruction);
  }
}

class VoxtralPromptLayout : public ::testing::Test {
 protected:
  VoxtralPromptLayout() : fx_(fixture::make_voxtral_fixture({})), m_(fx_) {}

  int32_t id(const std::string& piece) const { return fx_.tokens.id(piece); }
  // The prompt's ids up to and after its `n_audio` placeholders.
  std::vector<int32_t> head(int32_t n_audio) const {
    std::vector<int32_t> ids = {id("<s>"), id("[INST]"), id("[BEGIN_AUDIO]")};
    ids.insert(ids.end(), static_cast<size_t>(n_audio), id("[AUDIO]"));
    return ids;
  }
  std::vector<int32_t> encoded(const std::string& text) const {
    std::vector<int32_t> ids;
    EXPECT_EQ(m_.model().vocab.encode(text, ids), ZELCOR_OK);
    return ids;
  }

  fixture::VoxtralFixture fx_;
  VoxtralTestModel m_;
};

TEST_F(VoxtralPromptLayout, TranscriptionWithAndWithoutLanguage) {
  ASSERT_EQ(m_.load_status(), ZELCOR_OK);
  VoxtralPrompt p;
  ASSERT_EQ(build_transcription_prompt(m_.model(), nullptr, 25, p), ZELCOR_OK);
  std::vector<int32_t> want = head(25);
  want.insert(want.end(), {id("[/INST]"), id("[TRANSCRIBE]")});
  EXPECT_EQ(p.ids, want);
  EXPECT_EQ(p.prefix, 3);
  EXPECT_EQ(p.suffix, 2);

  ASSERT_EQ(build_transcription_prompt(m_.model(), "fr", 25, p), ZELCOR_OK);
  const std::vector<int32_t> lang = encoded("lang:fr");
  ASSERT_FALSE(lang.empty());
  want = head(25);
  want.push_back(id("[/INST]"));
  want.insert(want.end(), lang.begin(), lang.end());
  want.push_back(id("[TRANSCRIBE]"));
  EXPECT_EQ(p.ids, want);
  EXPECT_EQ(p.suffix, static_cast<int32_t>(2 + lang.size()));
  EXPECT_EQ(p.prefix + 25 + p.suffix, static_cast<int32_t>(p.ids.size()));

  ASSERT_EQ(build_transcription_prompt(m_.model(), "", 50, p), ZELCOR_OK);
  EXPECT_EQ(p.ids.size(), 55u) << "an empty language adds nothing";
}

TEST_F(VoxtralPromptLayout, InstructionBeforeTheEndOfTheInstruction) {
  ASSERT_EQ(m_.load_status(), ZELCOR_OK);
  VoxtralPrompt p;
  ASSERT_EQ(build_instruct_prompt(m_.model(), "Translate this to German.", 25, p), ZELCOR_OK);
  const std::vector<int32_t> text = encoded("Translate this to German.");
  std::vector<int32_t> want = head(25);
  want.insert(want.end(), text.begin(), text.end());
  want.push_back(id("[/INST]"));
  EXPECT_EQ(p.ids, want);
  EXPECT_EQ(p.prefix, 3);
  EXPECT_EQ(p.suffix, static_cast<int32_t>(text.size() + 1));

  const zelcor_run_params translate = voxtral_params(ZELCOR_TASK_TRANSLATE, "fr", "de");
  VoxtralPrompt chosen;
  ASSERT_EQ(build_prompt(m_.model(), "Translate this to German.", &translate, 25, chosen), ZELCOR_OK);
  EXPECT_EQ(chosen.ids, want) << "an instruction takes the place of the language";
  ASSERT_EQ(build_prompt(m_.model(), "", &translate, 25, chosen), ZELCOR_OK);
  EXPECT_EQ(chosen.ids.back(), id("[TRANSCRIBE]"));
}

TEST_F(VoxtralPromptLayout, AnInstructionSpellingAControlPieceIsRefused) {
  ASSERT_EQ(m_.load_status(), ZELCOR_OK);
  testkit::LogCapture log;
  VoxtralPrompt p;
  EXPECT_EQ(build_instruct_prompt(m_.model(), "say [TRANSCRIBE] now", 25, p), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("voxtral: failed to encode instruction text"))
      << testing::PrintToString(log.lines());
  EXPECT_EQ(build_instruct_prompt(m_.model(), "bad \xff utf-8", 25, p), ZELCOR_ERR_INVALID_ARGUMENT);
}

TEST(VoxtralBudget, ContextBudgetAndChunkTables) {
  struct Context {
    int32_t n_ctx, max_positions, context;
  };
  for (const Context& c : {Context{0, 32768, 32768}, Context{-1, 32768, 32768}, Context{512, 32768, 512},
                           Context{40000, 32768, 32768}}) {
    SCOPED_TRACE(c.n_ctx);
    EXPECT_EQ(context_limit(c.n_ctx, c.max_positions), c.context);
  }
  struct Fit {
    int32_t t_prompt, context;
    bool fits;
  };
  for (const Fit& f : {Fit{380, 512, false}, Fit{64, 512, true}, Fit{65, 512, false}, Fit{380, 4096, true}}) {
    SCOPED_TRACE(testing::Message() << f.t_prompt << " in " << f.context);
    EXPECT_EQ(prompt_fits(f.t_prompt, f.context), f.fits);
  }
  struct Budget {
    bool instruct;
    int32_t n_audio, context, t_prompt, gen, budget;
  };
  const Budget budgets[] = {
      {false, 100, 4096, 105, 448, 448},  // short audio still may produce 448 tokens
      {false, 750, 4096, 755, 750, 750},  // one token per audio token
      {false, 750, 1000, 755, 245, 245},  // what the context leaves
      {false, 100, 100, 105, 0, 0},       // nothing left
      {true, 375, 4096, 400, 448, 3696},  // instruct: all the context leaves
      {true, 100, 100, 105, 0, 0},
  };
  for (const Budget& b : budgets) {
    SCOPED_TRACE(testing::Message() << b.n_audio << " audio, " << b.t_prompt << " of " << b.context);
    EXPECT_EQ(generation_budget(b.n_audio, b.context, b.t_prompt), b.gen);
    EXPECT_EQ(decode_budget(b.instruct, b.n_audio, b.context, b.t_prompt), b.budget);
  }
  struct Chunks {
    int64_t samples, chunk_samples;
    int32_t chunks;
  };
  for (const Chunks& c : {Chunks{16000, 480000, 1}, Chunks{480000, 480000, 1}, Chunks{480001, 480000, 2},
                          Chunks{1, 16000, 1}, Chunks{48000, 16000, 3}, Chunks{5, 0, 1}}) {
    SCOPED_TRACE(c.samples);
    EXPECT_EQ(chunk_count(c.samples, c.chunk_samples), c.chunks);
  }
}

}  // namespace
}  // namespace zelcor::voxtral::test
