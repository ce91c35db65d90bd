// The clean-up job against a loopback provider: prompts, the groq fallbacks, cool-downs and
// which errors end the job.

#include "core/json_value.h"
#include "core/runtime.h"
#include "orvana/text/llm_cleanup_job.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "orvana/text/cleanup_prompt.h"
#include "support/fake_llm_server.h"

namespace quorvel::orvana::text {
namespace {

using core::log::Level;
using llm::LlmError;
using testing::RecordedRequest;
using testing::ScriptedReply;

constexpr const char* kPrimary = "qwen/qwen3.8-27b";

class LlmCleanupJobTest : public ::testing::Test {
 protected:
  CleanupResult clean(LlmCleanupJob& job, CleanupRequest request = {"hello there", {}, settings::CleanupMode::Clear}) {
    return testing::run_to_end(runtime_, job.clean(std::move(request)));
  }
  std::shared_ptr<LlmCleanupJob> groq_job(const std::string& model = kPrimary) {
    return make_llm_cleanup_job(llm_.openai_config("groq", model, "gsk-k"), rates_);
  }
  // Models that answer 429; the others answer with their own name.
  void limit(std::set<std::string> models) {
    llm_.reply_with([models = std::move(models)](const RecordedRequest& r) {
      const std::string model = testing::body_of(r)["model"];
      if (models.count(model)) return ScriptedReply::text(429, "limited " + model).header("Retry-After", "30");
      return ScriptedReply::json(200, testing::openai_answer("from " + model));
    });
  }
  std::vector<std::string> models_asked() const {
    std::vector<std::string> out;
    for (const auto& r : llm_.server().requests()) out.push_back(testing::body_of(r)["model"]);
    return out;
  }
  std::vector<std::string> rate_limit_lines() const {
    std::vector<std::string> out;
    for (const auto& record : capture_->records()) {
      if (record.target == "quorvel_lib::orvana::text" && record.level == Level::Info) out.push_back(record.message);
    }
    return out;
  }

  core::Runtime runtime_{core::Runtime::Options{2, 2}};
  testing::FakeLlmServer llm_;
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  llm::RateLimitMemory rates_{clock_};
  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{capture_};
};

TEST_F(LlmCleanupJobTest, SendsTheBuiltPromptsAndReturnsTheAnswer) {
  auto job = make_llm_cleanup_job(llm_.openai_config("cerebras", "gpt-oss-120b"), rates_);
  EXPECT_TRUE(job->fallbacks().empty());
  const CleanupRequest request{"  so um push to github  ", {"GitHub"}, settings::CleanupMode::Structured};
  CleanupResult result = clean(*job, request);
  ASSERT_TRUE(result) << result.error().debug_text();
  EXPECT_EQ(result.value(), "ok");
  const nlohmann::json body = testing::body_of(llm_.server().wait_for_request(0));
  EXPECT_EQ(body["messages"][0]["content"], build_cleanup_prompt(request.mode, request.terms));
  EXPECT_EQ(body["messages"][1]["content"], build_cleanup_user_message(request.text, request.mode));
  EXPECT_EQ(body["max_tokens"], 256);
}

TEST_F(LlmCleanupJobTest, ARateLimitedPrimaryGoesOnToTheFallback) {
  limit({kPrimary});
  auto job = groq_job();
  CleanupResult result = clean(*job);
  ASSERT_TRUE(result) << result.error().debug_text();
  EXPECT_EQ(result.value(), "from openai/gpt-oss-120b");
  EXPECT_EQ(models_asked(), (std::vector<std::string>{kPrimary, "openai/gpt-oss-120b"}));
  EXPECT_EQ(rate_limit_lines(),
            std::vector<std::string>{"Cleanup model qwen/qwen3.8-27b is rate limited; trying the next one"});
  const auto requests = llm_.server().requests();
  EXPECT_EQ(testing::body_of(requests[1])["reasoning_effort"], "low");
  EXPECT_EQ(testing::body_of(requests[1])["max_tokens"], 640);

  // The primary now cools down, so the next job starts with the fallback.
  CleanupResult again = clean(*job);
  ASSERT_TRUE(again);
  EXPECT_EQ(models_asked().back(), "openai/gpt-oss-120b");
  EXPECT_EQ(models_asked().size(), 3u);
}

TEST_F(LlmCleanupJobTest, AllCandidatesLimitedGiveTheLastQuotaError) {
  limit({kPrimary, "openai/gpt-oss-120b", "openai/gpt-oss-20b"});
  auto job = groq_job();
  CleanupResult result = clean(*job);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LlmError::quota("limited openai/gpt-oss-20b"));
  EXPECT_EQ(models_asked(), (std::vector<std::string>{kPrimary, "openai/gpt-oss-120b", "openai/gpt-oss-20b"}));
  EXPECT_EQ(rate_limit_lines().size(), 3u) << "logged after the last candidate too";
  EXPECT_FALSE(job->speculation_allowed()) << "every candidate cools down";

  // All three cool down: the next job still tries all three, in order.
  limit({});
  llm_.reply_with([](const RecordedRequest&) { return ScriptedReply::text(429, "still"); });
  result = clean(*job);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LlmError::quota("still"));
  const auto asked = models_asked();
  EXPECT_EQ(std::vector<std::string>(asked.begin() + 3, asked.end()),
            (std::vector<std::string>{kPrimary, "openai/gpt-oss-120b", "openai/gpt-oss-20b"}));
}

TEST_F(LlmCleanupJobTest, OtherErrorsEndTheJobAtOnce) {
  struct Case {
    int status;
    LlmError error;
  } cases[] = {
      {401, LlmError::unauthorized("no")},
      {503, LlmError::network("503 Service Unavailable: no")},
      {404, LlmError::provider("404 Not Found: no")},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    llm_.reply_with([status = c.status](const RecordedRequest&) { return ScriptedReply::text(status, "no"); });
    auto job = groq_job();
    CleanupResult result = clean(*job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(llm_.server().requests().size(), ++sent) << c.status << ": no fallback is tried";
  }
}

TEST_F(LlmCleanupJobTest, AGptOss120bPrimaryHasOneFallback) {
  auto job = groq_job("openai/gpt-oss-120b");
  ASSERT_EQ(job->fallbacks().size(), 1u);
  EXPECT_EQ(job->fallbacks()[0].model, "openai/gpt-oss-20b");
}

TEST_F(LlmCleanupJobTest, PreflightErrorsSendNothing) {
  auto no_key = make_llm_cleanup_job(llm_.openai_config("cerebras", "gpt-oss-120b", ""), rates_);
  CleanupResult result = clean(*no_key);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LlmError::missing_api_key());

  auto blank_model = make_llm_cleanup_job(llm_.openai_config("custom", "   ", ""), rates_);
  result = clean(*blank_model);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), LlmError::not_configured("no model selected"));
  EXPECT_EQ(llm_.server().accepted_connections(), 0u);
}

}  // namespace
}  // namespace quorvel::orvana::text
