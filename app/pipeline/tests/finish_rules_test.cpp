// The finish's rules on their own: the Chinese-script trigger, the clean-up failure notice
// limiter and the names of clean-up outcomes in the metrics.

#include <gtest/gtest.h>

#include "pipeline/chinese_script.h"
#include "pipeline/cleanup_report.h"
#include "pipeline/failure_notices.h"

namespace quorvel::pipeline {
namespace {

using namespace std::chrono_literals;
using settings::ChineseScript;
namespace text = orvana::text;

TEST(ApplyChineseScript, ConvertsOnlyTextWithCjkLettersKanaOrHangul) {
  const struct {
    const char* name;
    ChineseScript script;
    std::string text;
    std::string expected;
  } cases[] = {
      {"mainland phrases, never the Hong Kong table", ChineseScript::Simplified, "軟體和滑鼠", "软件和鼠标"},
      {"the whole text converts", ChineseScript::Simplified, "open 軟體 now", "open 软件 now"},
      {"kana triggers", ChineseScript::Traditional, "ひらがな 里面", "ひらがな 裡面"},
      {"as transcribed", ChineseScript::AsTranscribed, "軟體", "軟體"},
      {"latin only", ChineseScript::Traditional, "hello", "hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_chinese_script(c.text, c.script), c.expected) << c.name;
  EXPECT_TRUE(has_cjk_trigger("\xea\xb0\x80"));       // U+AC00, hangul
  EXPECT_TRUE(has_cjk_trigger("\xf0\xa0\x80\x80"));   // U+20000
  EXPECT_FALSE(has_cjk_trigger("\xe3\x80\x80 \xef\xbc\x8c"));  // ideographic space and comma
}

TEST(CleanupNoticeLimiter, OneNoticePerReasonInTenMinutes) {
  CleanupNoticeLimiter limiter;
  const core::Clock::time_point t0{std::chrono::hours(1)};
  const struct {
    const char* reason;
    core::Clock::time_point at;
    bool notify;
  } steps[] = {
      {"quota", t0, true},
      {"quota", t0 + 599s, false},
      {"quota", t0 - 1s, false},  // the clock reads earlier than the last notice
      {"quota", t0 + 600s, true},
      {"timeout", t0 + 601s, true},  // another reason resets the record
      {"quota", t0 + 602s, true},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(limiter.should_notify(step.reason, step.at), step.notify)
        << step.reason << " at " << (step.at - t0).count();
  }
}

TEST(CleanupFallbackMetric, NamesEachFallback) {
  using text::CleanupFallback;
  using text::llm::LlmError;
  EXPECT_EQ(cleanup_fallback_metric(std::nullopt), std::nullopt);
  EXPECT_EQ(cleanup_fallback_metric(CleanupFallback{CleanupFallback::Disabled{}}), "disabled");
  EXPECT_EQ(cleanup_fallback_metric(CleanupFallback{CleanupFallback::Rejected{text::GuardRejection::LooksLikeAnswer}}),
            "rejected:LooksLikeAnswer");
  const std::pair<LlmError, const char*> errors[] = {
      {LlmError::missing_api_key(), "error:missing_api_key"}, {LlmError::not_configured("x"), "error:not_configured"},
      {LlmError::unauthorized("x"), "error:unauthorized"},    {LlmError::quota("x"), "error:quota"},
      {LlmError::network("x"), "error:network"},              {LlmError::provider("x"), "error:provider"},
      {LlmError::timeout(), "error:timeout"},                 {LlmError::refused(), "error:refused"},
      {LlmError::cancelled(), "error:cancelled"},
  };
  for (const auto& [error, name] : errors) {
    EXPECT_EQ(cleanup_fallback_metric(CleanupFallback{CleanupFallback::Error{error}}), name);
  }
}

}  // namespace
}  // namespace quorvel::pipeline
