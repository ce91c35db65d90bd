// The end-of-pipeline reset: its effects and their order.

#include "transcription_coordinator/session_reset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvana/state/orvana_state.h"
#include "support/manager_fixture.h"
#include "transcription_coordinator/transcription_coordinator.h"

namespace quorvel::transcription_coordinator {
namespace {

using managers::transcription::TranscriptionManager;

// Notes each call with what the earlier steps had done by then.
class JournalShortcuts final : public DictationShortcuts {
 public:
  JournalShortcuts(std::shared_ptr<orvana::OrvanaState> orvana, std::shared_ptr<TranscriptionManager> manager)
      : orvana_(std::move(orvana)), manager_(std::move(manager)) {}
  void recording_ended() override { journal.push_back("recording_ended" + observed()); }
  void release_cancel_shortcut() override { journal.push_back("release_cancel_shortcut" + observed()); }
  std::vector<std::string> journal;

 private:
  std::string observed() const {
    std::string text = orvana_ && orvana_->pipeline_busy.load() ? " busy" : " idle";
    text += manager_->current_model() ? " loaded" : " unloaded";
    return text;
  }
  std::shared_ptr<orvana::OrvanaState> orvana_;
  std::shared_ptr<TranscriptionManager> manager_;
};

class SessionReset : public managers::transcription::testing::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    add_worker_model("tiny");
    app_.manage(start().shared_from_this());
    ASSERT_TRUE(manager_->load_model("tiny"));
  }
};

TEST_F(SessionReset, ClearsBusyReleasesShortcutsUnloadsThenTellsTheCoordinator) {
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Immediately; });
  auto orvana = std::make_shared<orvana::OrvanaState>();
  orvana->pipeline_busy.store(true);
  app_.manage(orvana);
  auto shortcuts = std::make_shared<JournalShortcuts>(orvana, manager_);
  app_.manage<DictationShortcuts>(shortcuts);
  auto [sender, receiver] = core::unbounded_channel<CoordinatorMsg>();
  app_.manage(std::make_shared<TranscriptionCoordinator>(std::move(sender)));

  reset_after_orvana_session(app_);

  EXPECT_FALSE(orvana->pipeline_busy.load());
  EXPECT_EQ(shortcuts->journal,
            (std::vector<std::string>{"recording_ended idle loaded", "release_cancel_shortcut idle loaded"}));
  EXPECT_FALSE(manager_->current_model());
  auto message = receiver.try_recv();
  ASSERT_TRUE(message);
  EXPECT_TRUE(std::holds_alternative<PipelineDrained>(*message));
  EXPECT_TRUE(log_->contains(core::log::Level::Info, "Immediately unloading model after orvana session"));
}

TEST_F(SessionReset, WithoutPipelineStateOrCoordinatorOnlyTheRequiredStepsRun) {
  auto shortcuts = std::make_shared<JournalShortcuts>(nullptr, manager_);
  app_.manage<DictationShortcuts>(shortcuts);

  reset_after_orvana_session(app_);

  // The default unload setting keeps the model.
  EXPECT_EQ(shortcuts->journal,
            (std::vector<std::string>{"recording_ended idle loaded", "release_cancel_shortcut idle loaded"}));
  EXPECT_TRUE(manager_->current_model());
}

}  // namespace
}  // namespace quorvel::transcription_coordinator
