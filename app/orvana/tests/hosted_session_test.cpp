// The hosted slot's life: a reserved session is finished exactly once, when the dictation's
// record goes, whichever of the reservation and the release comes first.

#include "orvana/state/hosted_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orvana/state/cancelled_session.h"
#include "orvana/state/dictation_session.h"
#include "orvana/state/orvana_state.h"

namespace quorvel::orvana {
namespace {

HostedSession reserved(std::string id) { return HostedSession{.session_id = std::move(id), .token = "relay"}; }

class HostedSlotTest : public ::testing::Test {
 protected:
  HostedSessionSlot::Finish finisher() {
    return [this](std::string id) { finished_.push_back(std::move(id)); };
  }
  // A record of a quorvel_cloud dictation holding `slot`.
  DictationSession record() {
    DictationSession session;
    session.speech_provider = settings::SpeechProviderId::QuorvelCloud;
    session.hosted = HostedRequest{.token = "account", .idempotency_key = "app_1", .slot = slot_};
    session.hosted_hold = std::make_shared<HostedSessionHold>(slot_);
    return session;
  }

  std::shared_ptr<HostedSessionSlot> slot_ = std::make_shared<HostedSessionSlot>();
  std::vector<std::string> finished_;
};

TEST_F(HostedSlotTest, AReservedSessionIsFinishedOnceWhenTheLastCopyOfTheRecordGoes) {
  std::optional<DictationSession> kept = record();
  DictationSession copy = *kept;
  EXPECT_EQ(slot_->session_id(), std::nullopt);
  slot_->fill(reserved("s1"), finisher());
  EXPECT_EQ(slot_->session_id(), "s1");

  kept.reset();
  EXPECT_TRUE(finished_.empty());  // a copy still holds the record
  copy = DictationSession{};
  EXPECT_EQ(finished_, std::vector<std::string>{"s1"});
  EXPECT_EQ(slot_->session_id(), std::nullopt);
  slot_->release();
  EXPECT_EQ(finished_, std::vector<std::string>{"s1"});
}

TEST_F(HostedSlotTest, AReservationThatArrivesAfterTheReleaseIsFinishedAtOnce) {
  { const DictationSession dropped = record(); }
  EXPECT_TRUE(finished_.empty());
  slot_->fill(reserved("late"), finisher());
  EXPECT_EQ(finished_, std::vector<std::string>{"late"});
  EXPECT_EQ(slot_->session_id(), std::nullopt);
}

TEST_F(HostedSlotTest, WithoutAReservationNothingIsFinished) {
  { const DictationSession dropped = record(); }
  slot_->release();
  EXPECT_TRUE(finished_.empty());
}

TEST_F(HostedSlotTest, ACancelledDictationFinishesItsSession) {
  const auto app = core::AppHandle::create();
  OrvanaState orvana;
  orvana.store_session(record());
  slot_->fill(reserved("s2"), finisher());
  // A stale record replaced by the next dictation goes the same way.
  auto next = std::make_shared<HostedSessionSlot>();
  orvana.store_session(DictationSession{.hosted_hold = std::make_shared<HostedSessionHold>(next)});
  EXPECT_EQ(finished_, std::vector<std::string>{"s2"});

  next->fill(reserved("s3"), finisher());
  close_cancelled_session(app, *orvana.take_session());
  EXPECT_EQ(finished_, (std::vector<std::string>{"s2", "s3"}));
  app.shutdown();
}

}  // namespace
}  // namespace quorvel::orvana
