#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log_lines.h"
#include "scripted_architecture.h"
#include "zelcor.h"

namespace zelcor::runtest {
namespace {

constexpr uint64_t feature_bit(zelcor_feature f) { return uint64_t{1} << f; }

struct Texts {
  std::string full;
  std::string committed;
  std::string tentative;
  size_t full_committed_len;
};

ScriptedStep says(std::string full) {
  ScriptedStep step;
  step.full = std::move(full);
  return step;
}

// A parakeet step whose first `committed` tokens are final.
ScriptedStep hinted(std::string full, std::vector<std::string> tokens, int32_t committed) {
  ScriptedStep step = says(std::move(full));
  step.tokens = std::move(tokens);
  step.committed_tokens = committed;
  return step;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script() = Script{};
    use(voxtral_realtime_ops());
    zelcor_run_params_init(&run_);
    zelcor_stream_params_init(&stream_);
  }

  void use(const arch_ops& ops) {
    session_.reset();
    model_ = make_model(ops);
    session_ = std::make_unique<ScriptedSession>();
    session_->model = model_.get();
  }

  zelcor_status begin(int32_t policy = 0, int32_t agreement = 0) {
    stream_.commit_policy = policy;
    stream_.stable_prefix_agreement_n = agreement;
    return zelcor_stream_begin(session_.get(), &run_, &stream_);
  }

  zelcor_stream_update feed(ScriptedStep step, zelcor_status expected = ZELCOR_OK) {
    script().steps.push_back(std::move(step));
    zelcor_stream_update update;
    zelcor_stream_update_init(&update);
    EXPECT_EQ(zelcor_stream_feed(session_.get(), samples_.data(), static_cast<int>(samples_.size()), &update),
              expected);
    return update;
  }

  zelcor_stream_update finalize(ScriptedStep step, zelcor_status expected = ZELCOR_OK) {
    script().steps.push_back(std::move(step));
    zelcor_stream_update update;
    zelcor_stream_update_init(&update);
    EXPECT_EQ(zelcor_stream_finalize(session_.get(), &update), expected);
    return update;
  }

  Texts texts() const {
    zelcor_stream_text text;
    zelcor_stream_text_init(&text);
    EXPECT_EQ(zelcor_stream_get_text(session_.get(), &text), ZELCOR_OK);
    return Texts{std::string(text.full, text.full_len), std::string(text.committed, text.committed_len),
                 std::string(text.tentative, text.tentative_len), text.full_committed_len};
  }

  std::unique_ptr<ScriptedModel> model_;
  std::unique_ptr<ScriptedSession> session_;
  zelcor_run_params run_{};
  zelcor_stream_params stream_{};
  std::vector<float> samples_ = std::vector<float>(320, 0.0f);
};

TEST_F(StreamTest, AgreementOfThreeHypothesesCommitsTheirCommonPrefix) {
  ASSERT_EQ(begin(), ZELCOR_OK);
  zelcor_stream_update u = feed(says("hello wor"));
  EXPECT_EQ(texts().committed, "");
  EXPECT_EQ(texts().tentative, "hello wor");
  EXPECT_TRUE(u.result_changed);
  EXPECT_FALSE(u.committed_changed);
  EXPECT_TRUE(u.tentative_changed);
  EXPECT_EQ(u.revision, 1);

  feed(says("hello world"));
  EXPECT_EQ(texts().committed, "");

  // The shortest hypothesis is a prefix of the other two: exactly it is committed.
  u = feed(says("hello world how"));
  const Texts t = texts();
  EXPECT_EQ(t.committed, "hello wor");
  EXPECT_EQ(t.tentative, "ld how");
  EXPECT_EQ(t.full, "hello world how");
  EXPECT_EQ(t.full_committed_len, 9u);
  EXPECT_TRUE(u.committed_changed);
  EXPECT_EQ(u.revision, 3);
}

TEST_F(StreamTest, AgreementIsCutBackToACharacterBoundary) {
  ASSERT_EQ(begin(ZELCOR_COMMIT_STABLE_PREFIX, 3), ZELCOR_OK);
  // The three agree on "ab" and the lead byte of a two-byte character.
  feed(says("ab\xC3\xA9"));
  feed(says("ab\xC3\xA8 x"));
  feed(says("ab\xC3\xAA y"));
  EXPECT_EQ(texts().committed, "ab");
  EXPECT_EQ(texts().tentative, "\xC3\xAA y");
}

TEST_F(StreamTest, AHypothesisThatDiffersAtOnceCommitsNothing) {
  ASSERT_EQ(begin(0, 2), ZELCOR_OK);
  feed(says("yes we can"));
  feed(says("no we can"));
  EXPECT_EQ(texts().committed, "");
  feed(says("no we can't"));  // the window holds the last two only
  EXPECT_EQ(texts().committed, "no we can");
}

TEST_F(StreamTest, AgreementOfOneCommitsEveryFeed) {
  ASSERT_EQ(begin(0, 1), ZELCOR_OK);
  feed(says("one"));
  EXPECT_EQ(texts().committed, "one");
  EXPECT_EQ(texts().tentative, "");
  feed(says("one two"));
  EXPECT_EQ(texts().committed, "one two");
  EXPECT_TRUE(session_->history.empty());
}

TEST_F(StreamTest, CommitAtFinalizeCommitsNothingBefore) {
  use(parakeet_ops());
  ASSERT_EQ(begin(ZELCOR_COMMIT_AT_FINALIZE), ZELCOR_OK);
  ScriptedStep step = hinted("good morning", {"good", " morning"}, 2);
  step.committed_words = 2;
  step.audio_committed_ms = 800;
  zelcor_stream_update u = feed(step);
  EXPECT_EQ(u.audio_committed_ms, 0);
  EXPECT_EQ(session_->committed_tokens, 0);
  EXPECT_EQ(session_->committed_words, 0);
  EXPECT_EQ(texts().committed, "");
  EXPECT_EQ(texts().tentative, "good morning");

  u = finalize(says("Good morning."));
  EXPECT_TRUE(u.is_final);
  EXPECT_TRUE(u.committed_changed);
  EXPECT_EQ(texts().committed, "Good morning.");
  EXPECT_EQ(texts().tentative, "");
}

TEST_F(StreamTest, OwnCommitRuleFollowsTheArchitecturesHints) {
  struct Case {
    const char* name;
    ScriptedStep step;
    const char* committed;
  };
  ScriptedStep words_final = says("all of it");
  words_final.words = 3;
  words_final.committed_words = 3;
  ScriptedStep words_pending = says("all of it");
  words_pending.words = 3;
  words_pending.committed_words = 2;
  ScriptedStep no_tokens = says("text");
  no_tokens.committed_tokens = 1;
  const Case cases[] = {
      {"leading space the full text lacks", hinted("hello world", {" hello", " world"}, 1), "hello"},
      {"hint beyond the token count", hinted("hello world", {"hello", " world"}, 9), "hello world"},
      {"hint that matches the full text", hinted(" hi there", {" hi", " there"}, 1), " hi"},
      {"partial match cut back to a character", hinted("caf\xC3\xA8 noir", {" caf\xC3\xA9"}, 1), "caf"},
      {"revised token", hinted("cab", {"cat"}, 1), "ca"},
      {"committed tokens but no tokens", no_tokens, ""},
      {"every word final", words_final, "all of it"},
      {"a word still open", words_pending, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    use(parakeet_ops());
    ASSERT_EQ(begin(), ZELCOR_OK);
    feed(c.step);
    EXPECT_EQ(texts().committed, c.committed);
    EXPECT_EQ(texts().committed + texts().tentative, c.step.full);
  }
}

TEST_F(StreamTest, ARevisedCommittedWordStopsFurtherCommits) {
  ASSERT_EQ(begin(0, 1), ZELCOR_OK);
  feed(says("the cat"));
  EXPECT_EQ(texts().committed, "the cat");
  zelcor_stream_update u = feed(says("a cat sat"));
  EXPECT_FALSE(u.committed_changed);
  EXPECT_EQ(texts().committed, "the cat");

  u = finalize(says("a cat sat down"));
  const Texts t = texts();
  EXPECT_EQ(t.committed, "the cat");
  EXPECT_EQ(t.tentative, "");
  EXPECT_EQ(t.full, "a cat sat down");  // consumers show the full text at finalize
  EXPECT_FALSE(u.committed_changed);
  EXPECT_TRUE(u.tentative_changed);
}

TEST_F(StreamTest, FinalizeAppendsTheRestToAnIntactCommit) {
  ASSERT_EQ(begin(0, 1), ZELCOR_OK);
  feed(says("to be"));
  const zelcor_stream_update u = finalize(says("to be or not"));
  EXPECT_TRUE(u.committed_changed);
  EXPECT_EQ(texts().committed, "to be or not");
  EXPECT_EQ(texts().full_committed_len, 12u);
  EXPECT_EQ(session_->stream_state, 2);
}

TEST_F(StreamTest, FeedsAreRefusedUnlessTheStreamIsActive) {
  samples_.assign(4, 0.0f);
  zelcor_stream_update update;
  zelcor_stream_update_init(&update);
  EXPECT_EQ(zelcor_stream_feed(session_.get(), samples_.data(), 4, &update), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(zelcor_stream_finalize(session_.get(), &update), ZELCOR_ERR_INVALID_ARGUMENT);
  ASSERT_EQ(begin(), ZELCOR_OK);
  // Empty feeds.
  EXPECT_EQ(zelcor_stream_feed(session_.get(), samples_.data(), 0, &update), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(zelcor_stream_feed(session_.get(), nullptr, 4, &update), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(zelcor_stream_feed(nullptr, samples_.data(), 4, &update), ZELCOR_ERR_INVALID_ARGUMENT);
  finalize(says("done"));
  script().steps.push_back(says("more"));
  EXPECT_EQ(zelcor_stream_feed(session_.get(), samples_.data(), 4, &update), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(zelcor_stream_finalize(session_.get(), &update), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(script().steps.size(), 1u);
  EXPECT_EQ(texts().full, "done");  // a finalized stream stays readable
  EXPECT_EQ(begin(), ZELCOR_OK);    // a new stream may begin after finalize
}

TEST_F(StreamTest, ResetThenBeginStartsAtRevisionZero) {
  ASSERT_EQ(begin(0, 1), ZELCOR_OK);
  feed(says("first"));
  feed(says("first words"));
  EXPECT_EQ(session_->stream_revision, 2);
  EXPECT_EQ(begin(), ZELCOR_ERR_INVALID_ARGUMENT);  // already active
  session_->aborted = true;
  zelcor_stream_reset(session_.get());
  EXPECT_EQ(script().reset_calls, 1);
  EXPECT_EQ(session_->stream_state, 0);
  EXPECT_FALSE(session_->aborted);
  EXPECT_EQ(texts().committed, "");
  ASSERT_EQ(begin(), ZELCOR_OK);
  EXPECT_EQ(session_->stream_revision, 0);
  const zelcor_stream_update u = feed(says("again"));
  EXPECT_EQ(u.revision, 1);
  zelcor_stream_reset(nullptr);
}

TEST_F(StreamTest, AThrowingResetLeavesTheSessionUnchanged) {
  ASSERT_EQ(begin(0, 1), ZELCOR_OK);
  feed(says("kept"));
  script().reset_throws = true;
  LogLines log;
  zelcor_stream_reset(session_.get());
  EXPECT_EQ(
      log.count(ZELCOR_LOG_WARN,
                "zelcor_stream_reset: caught backend exception during teardown: scripted reset failure"),
      1);
  EXPECT_EQ(session_->stream_state, 1);
  EXPECT_EQ(texts().committed, "kept");
}

TEST_F(StreamTest, RevisionAccountingSharedWithTheArchitecture) {
  ASSERT_EQ(begin(ZELCOR_COMMIT_AT_FINALIZE), ZELCOR_OK);
  zelcor_stream_update u = feed(says("a"));
  EXPECT_EQ(u.revision, 1);

  ScriptedStep counted = says("ab");
  counted.counts_revision = true;  // the architecture counted this change itself
  u = feed(counted);
  EXPECT_TRUE(u.result_changed);
  EXPECT_EQ(u.revision, 2);

  u = feed(says("ab"));  // nothing visible changed
  EXPECT_FALSE(u.result_changed);
  EXPECT_EQ(u.revision, 2);

  ScriptedStep marked = says("ab");
  marked.marks_changed = true;
  u = feed(marked);
  EXPECT_TRUE(u.result_changed);
  EXPECT_EQ(u.revision, 3);

  ScriptedStep silent_count = says("ab");
  silent_count.counts_revision = true;
  u = feed(silent_count);  // no visible change, but the architecture counted one
  EXPECT_TRUE(u.result_changed);
  EXPECT_EQ(u.revision, 4);

  u = finalize(says("ab"));  // committing at finalize is a change
  EXPECT_TRUE(u.result_changed);
  EXPECT_TRUE(u.committed_changed);
  EXPECT_TRUE(u.tentative_changed);  // the tentative text moved into the commit
  EXPECT_EQ(u.revision, 5);
}

TEST_F(StreamTest, UpdateRecordSizes) {
  ASSERT_EQ(begin(0, 1), ZELCOR_OK);
  alignas(8) unsigned char raw[48];
  auto* update = reinterpret_cast<zelcor_stream_update*>(raw);

  std::memset(raw, 0xAB, sizeof(raw));
  update->struct_size = 39;
  script().steps.push_back(says("x"));
  EXPECT_EQ(zelcor_stream_feed(session_.get(), samples_.data(), 4, update), ZELCOR_ERR_STRUCT_SIZE);
  EXPECT_EQ(script().steps.size(), 1u);  // refused before any work
  EXPECT_EQ(raw[8], 0xAB);

  update->struct_size = 40;  // the two change flags lie beyond the caller's record
  ASSERT_EQ(zelcor_stream_feed(session_.get(), samples_.data(), 4, update), ZELCOR_OK);
  EXPECT_EQ(update->revision, 1);
  EXPECT_EQ(raw[40], 0xAB);
  EXPECT_EQ(raw[41], 0xAB);

  std::memset(raw, 0xAB, sizeof(raw));
  update->struct_size = 41;
  script().steps.push_back(says("x y"));
  ASSERT_EQ(zelcor_stream_feed(session_.get(), samples_.data(), 4, update), ZELCOR_OK);
  EXPECT_EQ(update->struct_size, 41u);
  EXPECT_EQ(raw[40], 1);     // committed_changed
  EXPECT_EQ(raw[41], 0xAB);  // tentative_changed not written
  EXPECT_EQ(update->is_final, false);

  script().steps.push_back(says("x y z"));
  ASSERT_EQ(zelcor_stream_feed(session_.get(), samples_.data(), 4, nullptr), ZELCOR_OK);
  EXPECT_EQ(texts().committed, "x y z");
}

TEST_F(StreamTest, AFailingStepMovesTheStreamToFailed) {
  ASSERT_EQ(begin(0, 1), ZELCOR_OK);
  feed(says("before"));
  ScriptedStep too_long;
  too_long.status = ZELCOR_ERR_INPUT_TOO_LONG;
  feed(too_long, ZELCOR_ERR_INPUT_TOO_LONG);
  EXPECT_EQ(session_->stream_state, 3);
  EXPECT_EQ(session_->stream_status, ZELCOR_ERR_INPUT_TOO_LONG);
  EXPECT_EQ(texts().committed, "before");
  script().steps.clear();
  zelcor_stream_update update;
  zelcor_stream_update_init(&update);
  EXPECT_EQ(zelcor_stream_feed(session_.get(), samples_.data(), 4, &update), ZELCOR_ERR_INVALID_ARGUMENT);

  // A run that passes validation returns the failed stream to idle.
  ASSERT_EQ(zelcor_run(session_.get(), samples_.data(), 4, &run_), ZELCOR_OK);
  EXPECT_EQ(session_->stream_state, 0);
}

TEST_F(StreamTest, AFailingFinalizeStillMarksTheUpdateFinal) {
  ASSERT_EQ(begin(), ZELCOR_OK);
  ScriptedStep failing;
  failing.status = ZELCOR_ERR_OUTPUT_TRUNCATED;
  const zelcor_stream_update u = finalize(failing, ZELCOR_ERR_OUTPUT_TRUNCATED);
  EXPECT_TRUE(u.is_final);
  EXPECT_EQ(session_->stream_state, 3);
}

TEST_F(StreamTest, AThrowingFeedKeepsTheStreamActive) {
  ASSERT_EQ(begin(0, 1), ZELCOR_OK);
  ScriptedStep throwing;
  throwing.throws = true;
  LogLines log;
  feed(throwing, ZELCOR_ERR_BACKEND);
  EXPECT_EQ(
      log.count(ZELCOR_LOG_ERROR, "zelcor_stream_feed: caught backend exception: scripted step failure"), 1);
  EXPECT_EQ(session_->stream_state, 1);
  feed(says("recovered"));
  EXPECT_EQ(texts().committed, "recovered");
}

TEST_F(StreamTest, BeginCopiesTheRequestTexts) {
  model_->feature_bits = feature_bit(ZELCOR_FEATURE_VOCABULARY) | feature_bit(ZELCOR_FEATURE_CONTEXT_PROMPT);
  std::string language = "en";
  std::string prompt = "names";
  const char* terms[] = {"", "Ada", "Lin"};
  run_.language = language.c_str();
  run_.prompt = prompt.c_str();
  run_.vocabulary = terms;
  run_.n_vocabulary = 3;
  ASSERT_EQ(begin(), ZELCOR_OK);
  EXPECT_EQ(script().begin_language, "en");
  EXPECT_EQ(script().last_params.language, session_->stream_language.c_str());
  EXPECT_EQ(script().last_params.prompt, session_->stream_prompt.c_str());
  EXPECT_EQ(script().last_params.target_language, nullptr);
  EXPECT_EQ(script().last_vocabulary, (std::vector<std::string>{"Ada", "Lin"}));
  EXPECT_EQ(script().last_params.n_vocabulary, 2);
  EXPECT_EQ(script().last_params.ext, nullptr);
  EXPECT_EQ(script().last_params.prefix, nullptr);
}

struct BeginCase {
  const char* name;
  void (*setup)(zelcor_run_params&, zelcor_stream_params&, ScriptedModel&);
  zelcor_status status;
};

TEST_F(StreamTest, BeginRefusalsTable) {
  static zelcor_ext_header short_ext{8, ZELCOR_EXT_TAG('V', 'R', 'S', 'T'), {}};
  static zelcor_ext_header ext{16, ZELCOR_EXT_TAG('V', 'R', 'S', 'T'), {}};
  const BeginCase cases[] = {
      {"run record of 67 bytes", [](auto& r, auto&, auto&) { r.struct_size = 67; }, 14},
      {"stream record of 15 bytes", [](auto&, auto& s, auto&) { s.struct_size = 15; }, 14},
      {"policy 3", [](auto&, auto& s, auto&) { s.commit_policy = 3; }, 1},
      {"policy beyond a 16-byte record",
       [](auto&, auto& s, auto&) {
         s.struct_size = 16;
         s.commit_policy = 3;
       },
       0},
      {"agreement 33", [](auto&, auto& s, auto&) { s.stable_prefix_agreement_n = 33; }, 1},
      {"agreement 32", [](auto&, auto& s, auto&) { s.stable_prefix_agreement_n = 32; }, 0},
      {"agreement beyond a 20-byte record",
       [](auto&, auto& s, auto&) {
         s.struct_size = 20;
         s.stable_prefix_agreement_n = 99;
       },
       0},
      {"model cannot stream", [](auto&, auto&, auto& m) { m.caps.supports_streaming = false; }, 2},
      {"architecture without stream slots", [](auto&, auto&, auto& m) { m.ops = &batch_only_ops(); }, 2},
      {"unlisted language",
       [](auto& r, auto&, auto& m) {
         m.set_languages({"de"});
         r.language = "en";
       },
       10},
      {"translate on a translating model",
       [](auto& r, auto&, auto& m) {
         m.caps.supports_translate = true;
         r.task = ZELCOR_TASK_TRANSLATE;
       },
       11},
      {"instruct",
       [](auto& r, auto&, auto& m) {
         m.feature_bits = feature_bit(ZELCOR_FEATURE_INSTRUCT);
         r.task = ZELCOR_TASK_INSTRUCT;
         r.prompt = "x";
       },
       11},
      {"prefix",
       [](auto& r, auto&, auto& m) {
         m.feature_bits = feature_bit(ZELCOR_FEATURE_TRANSCRIPT_PREFIX);
         r.prefix = "so";
       },
       1},
      {"extension shorter than its header", [](auto&, auto& s, auto&) { s.ext = &short_ext; }, 14},
      {"extension refused",
       [](auto&, auto& s, auto&) {
         s.ext = &ext;
         script().accepts_ext = false;
       },
       1},
      {"extension accepted", [](auto&, auto& s, auto&) { s.ext = &ext; }, 0},
      {"run extension is ignored", [](auto& r, auto&, auto&) { r.ext = &short_ext; }, 0},
      {"architecture veto", [](auto&, auto&, auto&) { script().stream_validate_status = 6; }, 6},
  };
  for (const BeginCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    session_->full_text = "previous";
    session_->has_result = true;
    c.setup(run_, stream_, *model_);
    EXPECT_EQ(zelcor_stream_begin(session_.get(), &run_, &stream_), c.status);
    if (c.status != ZELCOR_OK) {
      EXPECT_EQ(session_->stream_state, 0);
      EXPECT_EQ(script().begin_calls, 0);
      EXPECT_STREQ(zelcor_full_text(session_.get()), "previous");
    } else {
      EXPECT_EQ(session_->stream_state, 1);
      EXPECT_STREQ(zelcor_full_text(session_.get()), "");
    }
  }
  EXPECT_EQ(zelcor_stream_begin(nullptr, nullptr, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
}

TEST_F(StreamTest, APrefixAtBeginIsRefusedWithItsMessage) {
  model_->feature_bits = feature_bit(ZELCOR_FEATURE_TRANSCRIPT_PREFIX);
  run_.prefix = "earlier text";
  LogLines log;
  EXPECT_EQ(begin(), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(
      log.count(ZELCOR_LOG_ERROR, "zelcor_stream_begin: a transcript prefix is not accepted for streaming"),
      1);
}

TEST_F(StreamTest, AFailingArchitectureBeginLeavesTheStreamFailed) {
  script().stream_begin_status = ZELCOR_ERR_OUT_OF_MEMORY;
  EXPECT_EQ(zelcor_stream_begin(session_.get(), nullptr, nullptr), ZELCOR_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(session_->stream_state, 3);
  EXPECT_EQ(session_->stream_status, ZELCOR_ERR_OUT_OF_MEMORY);
  script().stream_begin_status = ZELCOR_OK;
  EXPECT_EQ(begin(), ZELCOR_OK);  // failed is not active: a new stream may begin
}

TEST_F(StreamTest, NoResultGivesEmptyTexts) {
  ASSERT_EQ(begin(), ZELCOR_OK);
  ScriptedStep nothing = says("");
  nothing.has_result = false;
  const zelcor_stream_update u = feed(nothing);
  EXPECT_FALSE(u.result_changed);
  const Texts t = texts();
  EXPECT_EQ(t.full + t.committed + t.tentative, "");
}

}  // namespace
}  // namespace zelcor::runtest
