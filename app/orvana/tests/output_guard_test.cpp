// The output guard's unwrapping and rejection rules, and the guarded clean-up around it.

#include "orvana/text/output_guard.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/runtime.h"

namespace quorvel::orvana::text {
namespace {

using namespace std::chrono_literals;
using settings::CleanupMode;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct GuardCase {
  const char* name;
  std::string input;
  std::string reply;
  std::optional<GuardRejection> rejection;
  std::string text = {};  // when accepted
  CleanupMode mode = CleanupMode::Clear;
};

TEST(OutputGuard, UnwrapsAndJudgesAnswers) {
  const std::vector<GuardCase> cases = {
      {"reasoning block", "hello there", "<think>plan</think> Hello there.", std::nullopt, "Hello there."},
      {"unclosed reasoning block", "think about it", "<think>about it", std::nullopt, "<think>about it"},
      {"wrapper tags", "hello", "<output><transcript>Hello.</transcript></output>", std::nullopt, "Hello."},
      {"fence with a language line", "hi", "```markdown\nHi\n```", std::nullopt, "Hi"},
      {"fence with an alphanumeric line", "hi", "```cpp2\nHi\n```", std::nullopt, "Hi"},
      {"fence whose first line is content", "a+b hi", "```a+b\nHi\n```", std::nullopt, "a+b\nHi"},
      {"fence on one line", "hi", "```Hi```", std::nullopt, "Hi"},
      {"curly quotes", "hello", "\u201CHello\u201D", std::nullopt, "Hello"},
      {"quotes around two quotes", "a and b", "\u201CA\u201D and \u201CB\u201D", std::nullopt,
       "\u201CA\u201D and \u201CB\u201D"},
      {"three characters in quotes", "x", "\"x\"", std::nullopt, "x"},
      {"corner brackets", "你好世界", "「你好世界」", std::nullopt, "你好世界"},
      {"zero-width characters", "hello", "Hel\u200Blo\uFEFF", std::nullopt, "Hello"},
      {"empty answer to real content", "hello world", "...", GuardRejection::Empty},
      {"empty answer to almost nothing", "ok", ".", std::nullopt, ""},
      {"assistant preamble", "fix the build", "Sure, here is the text: fix the build", GuardRejection::LooksLikeAnswer},
      {"preamble that was dictated", "Sure, I'll come", "Sure, I'll come.", std::nullopt, "Sure, I'll come."},
      {"chinese preamble shortened", "当然，我们明天见", "当然，我们明天见。", std::nullopt, "当然，我们明天见。"},
      {"chinese apology", "打开设置页面", "很抱歉，我无法完成", GuardRejection::LooksLikeAnswer},
      {"echoed prompt", "hello", "MODE: CLEAR hello", GuardRejection::EchoedPrompt},
      {"translated away from chinese", "把按钮改成蓝色", "Make the button blue.", GuardRejection::Translated},
      {"translated into chinese", "make the button blue", "把按钮改成蓝色 blue", GuardRejection::Translated},
      {"mixed text kept", "把 button 改成 blue", "把 button 改成 blue。", std::nullopt, "把 button 改成 blue。"},
      {"clear mode at its limit", repeat("a", 100), repeat("b", 170), std::nullopt, repeat("b", 170)},
      {"clear mode beyond its limit", repeat("a", 100), repeat("b", 171), GuardRejection::TooLong},
      {"raw mode limit", repeat("a", 100), repeat("b", 146), GuardRejection::TooLong, {}, CleanupMode::Raw},
      {"structured mode limit", repeat("a", 100), repeat("b", 200), std::nullopt, repeat("b", 200),
       CleanupMode::Structured},
      {"invalid UTF-8 replaced", "hello", "Hel\xfflo", std::nullopt, "Hel\uFFFDlo"},
      {"only zero-width characters", "hello world", "\u200B\u200B", GuardRejection::Empty},
  };
  for (const GuardCase& c : cases) {
    const GuardVerdict verdict = guard_cleanup_reply(c.input, c.reply, c.mode);
    EXPECT_EQ(verdict.rejection, c.rejection) << c.name;
    if (!c.rejection) {
      EXPECT_EQ(verdict.text, c.text) << c.name;
    }
  }
}

TEST(OutputGuard, AcceptedAnswersReportTheCodeTokensTheyLost) {
  const GuardVerdict verdict = guard_cleanup_reply("check src/app/main.rs for version 2.0.1",
                                                   "Check src/app/main.rs for version 2.0.", CleanupMode::Clear);
  EXPECT_FALSE(verdict.rejection);
  EXPECT_EQ(verdict.missing_code_tokens, (std::vector<std::string>{"2.0.1"}));
}

TEST(OutputGuardMeasures, CountContentAndCjkShare) {
  EXPECT_EQ(count_content_chars("hello world"), 10u);
  EXPECT_EQ(count_content_chars("你好，世界！ ..."), 4u);
  EXPECT_EQ(count_content_chars("\u3000\t"), 0u);
  EXPECT_DOUBLE_EQ(cjk_share("你好ab"), 0.5);
  EXPECT_DOUBLE_EQ(cjk_share("..."), 0.0);
  EXPECT_EQ(trim_start_unicode("\u3000 a b "), "a b ");
}

TEST(CleanupFallbackText, NamesTheReason) {
  EXPECT_EQ(CleanupFallback{CleanupFallback::Disabled{}}.debug_text(), "Disabled");
  EXPECT_EQ(CleanupFallback{CleanupFallback::Error{llm::LlmError::unauthorized("invalid key")}}.debug_text(),
            "Error(Unauthorized(\"invalid key\"))");
  EXPECT_EQ(CleanupFallback{CleanupFallback::Rejected{GuardRejection::TooLong}}.debug_text(), "Rejected(TooLong)");
}

// Answers every request with a fixed result and counts the requests.
class FixedProvider final : public CleanupProvider {
 public:
  explicit FixedProvider(CleanupResult result) : result_(std::move(result)) {}
  core::Task<CleanupResult> clean(CleanupRequest request) override {
    ++calls;
    last_request = std::move(request);
    co_return result_;
  }
  bool speculation_allowed() const override { return true; }
  std::atomic<int> calls{0};
  CleanupRequest last_request;

 private:
  CleanupResult result_;
};

class GuardedCleanup : public ::testing::Test {
 protected:
  CleanupOutcome run(CleanupRequest request, std::shared_ptr<CleanupProvider> provider,
                     std::optional<CleanupResult> earlier = std::nullopt) {
    return runtime_.spawn(run_guarded_cleanup(std::move(request), std::move(provider), std::move(earlier), clock_))
        .wait();
  }
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  core::Runtime runtime_{core::Runtime::Options{.worker_threads = 1, .blocking_threads = 1, .clock = clock_}};
};

TEST_F(GuardedCleanup, WithoutAProviderTheSpelledTranscriptIsDisabledFallback) {
  const CleanupOutcome outcome =
      run({"  push to github ", {"GitHub"}, CleanupMode::Clear}, nullptr, CleanupResult(std::string("ignored")));
  EXPECT_EQ(outcome.text, "push to GitHub");
  EXPECT_EQ(outcome.fallback, CleanupFallback{CleanupFallback::Disabled{}});
}

TEST_F(GuardedCleanup, AnEmptyTranscriptNeverReachesTheProvider) {
  auto provider = std::make_shared<FixedProvider>(std::string("text"));
  const CleanupOutcome outcome = run({" \n ", {}, CleanupMode::Clear}, provider);
  EXPECT_EQ(outcome.text, "");
  EXPECT_FALSE(outcome.fallback);
  EXPECT_EQ(provider->calls.load(), 0);
}

TEST_F(GuardedCleanup, AcceptedAnswerIsSpelledAndTheProviderGetsTheRequestAsDictated) {
  auto provider = std::make_shared<FixedProvider>(std::string("Push the fix to github."));
  const CleanupRequest request{"push the fix to github", {"GitHub"}, CleanupMode::Clear};
  const CleanupOutcome outcome = run(request, provider);
  EXPECT_EQ(outcome.text, "Push the fix to GitHub.");
  EXPECT_FALSE(outcome.fallback);
  EXPECT_EQ(provider->last_request, request);
}

TEST_F(GuardedCleanup, ErrorsAndRejectionsFallBackToTheSpelledTranscript) {
  auto failing = std::make_shared<FixedProvider>(llm::LlmError::timeout());
  const CleanupOutcome error = run({"open github", {"GitHub"}, CleanupMode::Clear}, failing);
  EXPECT_EQ(error.text, "open GitHub");
  EXPECT_EQ(error.fallback, CleanupFallback{CleanupFallback::Error{llm::LlmError::timeout()}});

  auto answering = std::make_shared<FixedProvider>(std::string("Sure! GitHub is a code host."));
  const CleanupOutcome rejected = run({"open github", {"GitHub"}, CleanupMode::Clear}, answering);
  EXPECT_EQ(rejected.text, "open GitHub");
  EXPECT_EQ(rejected.fallback, CleanupFallback{CleanupFallback::Rejected{GuardRejection::LooksLikeAnswer}});
  EXPECT_TRUE(rejected.missing_code_tokens.empty());
}

TEST_F(GuardedCleanup, AnEarlierAnswerIsUsedWithoutAskingTheProvider) {
  auto provider = std::make_shared<FixedProvider>(std::string("from the provider"));
  const CleanupOutcome outcome =
      run({"hello world", {}, CleanupMode::Clear}, provider, CleanupResult(std::string("Hello, world.")));
  EXPECT_EQ(outcome.text, "Hello, world.");
  EXPECT_EQ(provider->calls.load(), 0);
}

}  // namespace
}  // namespace quorvel::orvana::text
