// The rate-limit memory on a manual wall clock.

#include "orvana/text/llm/rate_limit_memory.h"

#include <gtest/gtest.h>

namespace quorvel::orvana::text::llm {
namespace {

using namespace std::chrono_literals;

TEST(HeaderNumber, ReadsWholeAndDecimalNumbers) {
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>>> cases = {
      {"0", 0},          {"1", 1},          {" 7\t", 7},        {"+5", 5},           {"2.5", 3},
      {"+2.5", 3},       {"-3", 0},         {"-0.5", 0},        {"1e3", 1000},       {"100000", 100000},
      {"abc", std::nullopt}, {"", std::nullopt}, {"5 s", std::nullopt}, {"\xc3\xa9", std::nullopt},
      {"1\xc2\xa0", std::nullopt}, {"inf", std::nullopt}, {"++1", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [value, number] : cases) {
    EXPECT_EQ(header_number(value), number) << (value ? std::string(*value) : std::string("(absent)"));
  }
}

class RateMemory : public ::testing::Test {
 protected:
  RateMemory() { clock_->set_system_now(std::chrono::system_clock::time_point(1'700'000'000'000ms)); }
  std::uint64_t now_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_->system_now().time_since_epoch()).count());
  }

  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  RateLimitMemory memory_{clock_};
  const std::string primary_ = rate_key("groq", "qwen/qwen3.8-27b");
  const std::string fallback_ = rate_key("groq", "openai/gpt-oss-120b");
};

TEST_F(RateMemory, RetryAfterSetsTheCooldown) {
  const std::vector<std::pair<std::optional<std::string_view>, std::chrono::milliseconds>> cases = {
      {"0", 1s},      {"1", 1s},          {"2.5", 3s},     {"100000", 900s}, {"+5", 5s},
      {std::nullopt, 60s}, {"abc", 60s}, {"\x80", 60s}, {"900", 900s}};
  for (const auto& [retry_after, cooldown] : cases) {
    const std::string key = rate_key("groq", std::string(retry_after.value_or("none")));
    memory_.record_rate_limit(key, retry_after);
    EXPECT_EQ(memory_.state(key)->blocked_until_ms, now_ms() + static_cast<std::uint64_t>(cooldown.count()))
        << retry_after.value_or("(absent)");
    EXPECT_TRUE(memory_.is_rate_limited(key));
  }
}

TEST_F(RateMemory, CooldownEndsWithItsTimeOrASuccess) {
  memory_.record_rate_limit(primary_, "2");
  clock_->set_system_now(clock_->system_now() + 1999ms);
  EXPECT_TRUE(memory_.is_rate_limited(primary_));
  clock_->set_system_now(clock_->system_now() + 1ms);
  EXPECT_FALSE(memory_.is_rate_limited(primary_));

  memory_.record_rate_limit(primary_, "30");
  memory_.record_llm_success(primary_, std::nullopt, std::nullopt);
  EXPECT_FALSE(memory_.is_rate_limited(primary_));
  EXPECT_FALSE(memory_.is_rate_limited(rate_key("groq", "never-used")));
}

TEST_F(RateMemory, BudgetNeedsThreeTimesTheLastTotalWhileTheCountIsFresh) {
  struct Case {
    const char* name;
    std::string remaining;
    LlmUsage usage;
    std::chrono::milliseconds age;
    bool budget;
  };
  const std::vector<Case> cases = {
      {"below the floor of 1000", "2999", {600, 300}, 0ms, false},
      {"at three times the floor", "3000", {600, 300}, 0ms, true},
      {"observed 60 s ago", "2999", {600, 300}, 60s, false},
      {"observed 61 s ago", "2999", {600, 300}, 61s, true},
      {"large last reply", "5999", {1500, 500}, 0ms, false},
      {"enough for a large reply", "6000", {1500, 500}, 0ms, true},
  };
  for (const Case& c : cases) {
    RateLimitMemory memory(clock_);
    memory.record_llm_success(primary_, c.remaining, c.usage);
    clock_->set_system_now(clock_->system_now() + c.age);
    EXPECT_EQ(memory.has_budget({primary_}), c.budget) << c.name;
  }
}

TEST_F(RateMemory, BudgetIsJudgedOnTheFirstCandidateNotCoolingDown) {
  EXPECT_TRUE(memory_.has_budget({primary_, fallback_}));  // never used
  memory_.record_llm_success(primary_, "100000", LlmUsage{10, 10});
  memory_.record_llm_success(fallback_, "10", LlmUsage{10, 10});
  EXPECT_TRUE(memory_.has_budget({primary_, fallback_}));
  memory_.record_rate_limit(primary_, "60");
  EXPECT_FALSE(memory_.has_budget({primary_, fallback_}));  // the fallback is short
  memory_.record_llm_success(fallback_, "50000", std::nullopt);
  EXPECT_TRUE(memory_.has_budget({primary_, fallback_}));
  memory_.record_rate_limit(fallback_, "60");
  EXPECT_FALSE(memory_.has_budget({primary_, fallback_}));
}

TEST_F(RateMemory, ASuccessWithoutTheHeaderKeepsTheCountAndItsTime) {
  memory_.record_llm_success(primary_, "4000", LlmUsage{100, 50});
  const std::uint64_t observed = now_ms();
  clock_->set_system_now(clock_->system_now() + 10s);
  memory_.record_llm_success(primary_, std::nullopt, LlmUsage{800, 600});
  EXPECT_EQ(*memory_.state(primary_), (RateState{true, 4000, observed, 0, 1400}));
  EXPECT_FALSE(memory_.has_budget({primary_}));
}

TEST_F(RateMemory, TotalsAreSummedInThirtyTwoBits) {
  memory_.record_llm_success(primary_, std::nullopt, LlmUsage{0xFFFFFFFFu, 2});
  EXPECT_EQ(memory_.state(primary_)->last_total_tokens, 1u);
}

TEST_F(RateMemory, AClockBeforeTheEpochReadsAsZero) {
  clock_->set_system_now(std::chrono::system_clock::time_point(-5s));
  memory_.record_rate_limit(primary_, "1");
  EXPECT_EQ(memory_.state(primary_)->blocked_until_ms, 1000u);
}

}  // namespace
}  // namespace quorvel::orvana::text::llm
