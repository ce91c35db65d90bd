// The cloud clean-up against a loopback cloud service: the request it sends, the reply it takes
// and every failure's clean-up error.

#include "orvana/text/cloud_cleanup_job.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/runtime.h"
#include "net/testing/loopback_server.h"

namespace quorvel::orvana::text {
namespace {

using namespace std::chrono_literals;
using llm::LlmError;
using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;

class CloudCleanupJobTest : public ::testing::Test {
 protected:
  CloudCleanupJobTest() {
    server_.route("POST", "/v1/cleanup", [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      return reply_;
    });
    slot_->fill(HostedSession{.session_id = "s1", .token = "relay-token"}, nullptr);
  }
  void reply_with(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  CloudCleanupJob job(std::shared_ptr<HostedSessionSlot> slot, std::chrono::milliseconds timeout = 5000ms) {
    const std::string base = base_;
    return CloudCleanupJob(HostedRequest{.token = "account-token", .idempotency_key = "app_1", .slot = std::move(slot)},
                           timeout, [base](const char* name) -> std::optional<std::string> {
                             if (std::string_view(name) == "QUORVEL_API_BASE") return base;
                             return std::nullopt;
                           });
  }
  // Through an optional: a spawned task's value must be default-constructible.
  static core::Task<std::optional<CleanupResult>> cleaning(CloudCleanupJob& job, CleanupRequest request) {
    auto pending = job.clean(std::move(request));
    co_return co_await std::move(pending);
  }
  CleanupResult clean(CloudCleanupJob& job, CleanupRequest request) {
    return *runtime_.spawn(cleaning(job, std::move(request))).wait();
  }

  LoopbackServer server_;
  std::string base_ = server_.origin();
  std::mutex mutex_;
  ScriptedReply reply_ = ScriptedReply::json(200, R"({"text":"Cleaned.","extra":1})");
  std::shared_ptr<HostedSessionSlot> slot_ = std::make_shared<HostedSessionSlot>();
  core::Runtime runtime_{core::Runtime::Options{.worker_threads = 1, .blocking_threads = 1}};
};

TEST_F(CloudCleanupJobTest, SendsTheTranscriptWithItsSessionAndReturnsTheCleanedText) {
  CloudCleanupJob cloud = job(slot_);
  EXPECT_TRUE(cloud.speculation_allowed());
  const CleanupResult cleaned = clean(cloud, {"t", {}, settings::CleanupMode::Clear});
  ASSERT_TRUE(cleaned) << cleaned.error().debug_text();
  EXPECT_EQ(cleaned.value(), "Cleaned.");
  const RecordedRequest sent = server_.wait_for_request(0);
  EXPECT_EQ(sent.body, R"({"glossary":[],"mode":"clear","session_id":"s1","transcript":"t"})");
  EXPECT_EQ(sent.header("Authorization"), "Bearer account-token");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");

  ASSERT_TRUE(clean(cloud, {"  two\nlines ", {"Quorvel", "GitHub"}, settings::CleanupMode::Structured}));
  EXPECT_EQ(server_.wait_for_request(1).body,
            R"({"glossary":["Quorvel","GitHub"],"mode":"structured","session_id":"s1","transcript":"  two\nlines "})");
}

TEST_F(CloudCleanupJobTest, WithoutAReservedSessionNothingIsSent) {
  CloudCleanupJob empty = job(std::make_shared<HostedSessionSlot>());
  EXPECT_EQ(clean(empty, {"t", {}, settings::CleanupMode::Clear}).error(), LlmError::not_configured("no cloud session"));
  CloudCleanupJob released = job(slot_);
  slot_->release();
  EXPECT_EQ(clean(released, {"t", {}, settings::CleanupMode::Clear}).error(),
            LlmError::not_configured("no cloud session"));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CloudCleanupJobTest, EachFailureBecomesItsCleanUpError) {
  const struct {
    ScriptedReply reply;
    LlmError error;
  } cases[] = {
      {ScriptedReply::json(401, R"({"error":"token_expired","message":"m"})"), LlmError::unauthorized("token_expired")},
      {ScriptedReply::json(403, R"({"error":"plan_required","message":"m"})"), LlmError::unauthorized("plan_required")},
      {ScriptedReply::json(402, R"({"error":"free_budget_exhausted","message":"m"})"),
       LlmError::quota("free_budget_exhausted")},
      {ScriptedReply::json(429, R"({"error":"rate_limited","message":"m"})"), LlmError::quota("rate_limited")},
      {ScriptedReply::json(409, R"({"error":"session_finished","message":"m"})"),
       LlmError::not_configured("session_finished")},
      {ScriptedReply::json(503, R"({"error":"overloaded","message":"m"})"), LlmError::network("overloaded")},
      {ScriptedReply::text(500, "boom"), LlmError::network("http_500")},
      {ScriptedReply::json(404, "{}"), LlmError::provider("http_404")},
      {ScriptedReply::json(200, R"({"cleaned":"x"})"), LlmError::provider("invalid_response")},
      {ScriptedReply::json(200, R"({"text":"a","text":"b"})"), LlmError::provider("invalid_response")},
  };
  CloudCleanupJob cloud = job(slot_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.debug_text());
    reply_with(c.reply);
    const CleanupResult got = clean(cloud, {"t", {}, settings::CleanupMode::Clear});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST_F(CloudCleanupJobTest, NoReplyIsATimeoutOrANetworkFailureAndTheTimeLimitIsClamped) {
  ScriptedReply silent;
  silent.never_answer = true;
  reply_with(silent);
  CloudCleanupJob slow = job(slot_, 200ms);  // raised to the 1 s floor
  const CleanupResult timed_out = clean(slow, {"t", {}, settings::CleanupMode::Clear});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), LlmError::timeout());

  base_ = "http://127.0.0.1:" + std::to_string(net::testing::closed_port());
  CloudCleanupJob refused = job(slot_);
  const CleanupResult got = clean(refused, {"t", {}, settings::CleanupMode::Clear});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().variant(), LlmError::Variant::Network);
  EXPECT_FALSE(got.error().text().empty());
}

}  // namespace
}  // namespace quorvel::orvana::text
