// Live streams through the supervisor: feeds reach the callback in order, and feeds, finalizes
// and ends that do not belong to the current stream are left alone.

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_supervisor/supervisor/tests/supervisor_fixture.h"

namespace quorvel::engine_supervisor {
namespace {

using core::log::Level;

const std::vector<float> kChunk(1600, 0.1f);
const std::vector<float> kSilentChunk(kSilentFeedSamples, 0.1f);

// The texts a stream's callback saw, "-" for a feed without text.
struct Updates {
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<std::int32_t> revisions;
};

class LiveStreamTest : public SupervisorTest {
 protected:
  EngineSupervisor& loaded() {
    auto& supervisor = start();
    auto info = await(supervisor.load(model()));
    EXPECT_TRUE(info.ok()) << info.error().text();
    return supervisor;
  }

  // Begins stream `id`; its callback records into `updates_`, and throws on the first call when asked.
  void begin(EngineSupervisor& supervisor, std::uint64_t id, bool throw_once = false) {
    auto updates = updates_;
    auto thrown = std::make_shared<bool>(!throw_once);
    auto reply = await(supervisor.stream_begin(
        {}, {}, cancelled_,
        [updates, thrown](const StreamEvent& event) {
          {
            std::lock_guard guard(updates->mutex);
            updates->texts.push_back(event.text ? event.text->full : "-");
            updates->revisions.push_back(event.update.revision);
          }
          if (!*thrown) {
            *thrown = true;
            throw std::runtime_error("callback failure");
          }
        },
        id, supervisor.cancel_epoch()));
    ASSERT_TRUE(reply.ok()) << reply.error().text();
  }

  std::vector<std::string> texts() {
    std::lock_guard guard(updates_->mutex);
    return updates_->texts;
  }

  FinalizeReply finalize(EngineSupervisor& supervisor, std::uint64_t id, std::uint64_t epoch) {
    return await(supervisor.stream_finalize(id, true, epoch));
  }

  std::shared_ptr<Updates> updates_ = std::make_shared<Updates>();
  StreamCancelFlag cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(LiveStreamTest, FeedsReachTheCallbackInOrderAndFinalizeGivesTheText) {
  auto& supervisor = loaded();
  const auto epoch = supervisor.cancel_epoch();
  begin(supervisor, 7);
  supervisor.stream_feed(7, kChunk);
  supervisor.stream_feed(7, kSilentChunk);
  supervisor.stream_feed(7, {});  // an empty chunk is dropped before the engine
  supervisor.stream_feed(8, kChunk);  // another stream's
  supervisor.stream_feed(7, kChunk);
  auto final = finalize(supervisor, 7, epoch);
  auto* finished = std::get_if<StreamFinal>(&final.value);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->text.full, "aa.");
  EXPECT_EQ(finished->language, "de");
  EXPECT_THAT(texts(), ::testing::ElementsAre("a", "-", "aa"));
  EXPECT_FALSE(logged(Level::Warn, "Stream feed failed"));

  // The stream is gone: a later finalize has nothing to give.
  EXPECT_TRUE(std::holds_alternative<FinalizeReply::NoResult>(finalize(supervisor, 7, epoch).value));
}

TEST_F(LiveStreamTest, FeedsOfACancelledOwnerOrAfterACancellationAreDropped) {
  auto& supervisor = loaded();
  begin(supervisor, 1);
  cancelled_->store(true);
  supervisor.stream_feed(1, kChunk);
  cancelled_->store(false);
  const auto epoch = supervisor.cancel_epoch();
  supervisor.cancel_in_flight();
  supervisor.stream_feed(1, kChunk);
  auto final = finalize(supervisor, 1, epoch);
  EXPECT_TRUE(std::holds_alternative<FinalizeReply::Cancelled>(final.value));
  EXPECT_TRUE(texts().empty());

  // The stale stream was reset in the worker: a new one begins there.
  begin(supervisor, 2);
  supervisor.stream_feed(2, kChunk);
  auto next = finalize(supervisor, 2, supervisor.cancel_epoch());
  ASSERT_TRUE(std::holds_alternative<StreamFinal>(next.value));
  EXPECT_EQ(std::get<StreamFinal>(next.value).text.full, "a.");
}

TEST_F(LiveStreamTest, AFinalizeForAnotherIdLeavesTheStreamAlone) {
  auto& supervisor = loaded();
  const auto epoch = supervisor.cancel_epoch();
  begin(supervisor, 3);
  supervisor.stream_feed(3, kChunk);
  EXPECT_TRUE(std::holds_alternative<FinalizeReply::NoResult>(finalize(supervisor, 4, epoch).value));
  supervisor.stream_feed(3, kChunk);
  auto final = finalize(supervisor, 3, epoch);
  ASSERT_TRUE(std::holds_alternative<StreamFinal>(final.value));
  EXPECT_EQ(std::get<StreamFinal>(final.value).text.full, "aa.");
}

TEST_F(LiveStreamTest, EndingOrTranscribingDropsTheStreamAndResetsItInTheWorker) {
  auto& supervisor = loaded();
  const auto epoch = supervisor.cancel_epoch();
  begin(supervisor, 5);
  supervisor.stream_reset(6);  // not the current stream: nothing happens
  supervisor.stream_feed(5, kChunk);
  supervisor.stream_reset(5);
  supervisor.stream_feed(5, kChunk);
  EXPECT_TRUE(std::holds_alternative<FinalizeReply::NoResult>(finalize(supervisor, 5, epoch).value));
  EXPECT_THAT(texts(), ::testing::ElementsAre("a"));

  begin(supervisor, 9);
  auto text = await(supervisor.transcribe(kChunk, {}, epoch));
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_EQ(text.value().text, "heard 1600 samples");
  supervisor.stream_feed(9, kChunk);
  EXPECT_TRUE(std::holds_alternative<FinalizeReply::NoResult>(finalize(supervisor, 9, epoch).value));
  EXPECT_EQ(count(Level::Debug, "Stream reset:"), 0u);
}

TEST_F(LiveStreamTest, ACallbackThatThrowsIsLoggedAndTheStreamGoesOn) {
  auto& supervisor = loaded();
  const auto epoch = supervisor.cancel_epoch();
  begin(supervisor, 11, true);
  supervisor.stream_feed(11, kChunk);
  supervisor.stream_feed(11, kChunk);
  auto final = finalize(supervisor, 11, epoch);
  ASSERT_TRUE(std::holds_alternative<StreamFinal>(final.value));
  EXPECT_THAT(texts(), ::testing::ElementsAre("a", "aa"));
  EXPECT_EQ(count(Level::Error, "Live transcription callback panicked"), 1u);
}

TEST_F(LiveStreamTest, AWorkerThatRefusesTheResetOnlyLeavesADebugRecord) {
  auto& supervisor = start("peer=stream-reset-refused");
  ASSERT_TRUE(await(supervisor.load(model())).ok());
  const auto epoch = supervisor.cancel_epoch();
  begin(supervisor, 21);
  supervisor.stream_reset(21);
  // Commands are served in order: this reply comes after the reset.
  EXPECT_TRUE(std::holds_alternative<FinalizeReply::NoResult>(finalize(supervisor, 21, epoch).value));
  EXPECT_TRUE(capture_->contains(Level::Debug, "Stream reset: no active stream"));
  EXPECT_EQ(count(Level::Info, "Starting a fresh transcription worker"), 0u);
}

TEST_F(LiveStreamTest, ABeginWithoutAModelRepliesTheText) {
  auto& supervisor = start();
  auto reply = await(supervisor.stream_begin({}, {}, cancelled_, {}, 1, supervisor.cancel_epoch()));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().text(), "no transcription model is loaded");
}

}  // namespace
}  // namespace quorvel::engine_supervisor
