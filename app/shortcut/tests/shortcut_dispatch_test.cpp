// Routing of binding presses and releases: to the coordinator, to "cancel" only when there is
// something to cancel, to other actions directly.

#include "shortcut/shortcut_dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "orvana/state/orvana_state.h"
#include "shortcut_test_support.h"
#include "transcription_coordinator/transcription_coordinator.h"

namespace quorvel::shortcut {
namespace {

using namespace std::chrono_literals;
using settings::ShortcutActivation;
using transcription_coordinator::CoordinatorInput;
using transcription_coordinator::CoordinatorMsg;
using transcription_coordinator::TranscriptionCoordinator;
namespace qlog = core::log;
using ActionEntries = std::map<std::string, std::shared_ptr<const actions::ShortcutAction>, std::less<>>;

class JournalAction final : public actions::ShortcutAction {
 public:
  explicit JournalAction(bool fails = false) : fails_(fails) {}
  void start(const core::AppHandle&, std::string_view binding_id, std::string_view source) const override {
    journal.push_back("start " + std::string(binding_id) + " " + std::string(source));
    if (fails_) throw std::runtime_error("boom");
  }
  void stop(const core::AppHandle&, std::string_view binding_id, std::string_view source) const override {
    journal.push_back("stop " + std::string(binding_id) + " " + std::string(source));
  }
  mutable std::vector<std::string> journal;

 private:
  bool fails_;
};

class ShortcutDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ActionEntries entries;
    entries.emplace("cancel", cancel_);
    entries.emplace("paste_last", other_);
    entries.emplace("broken", broken_);
    app_.manage(std::make_shared<ShortcutDispatchContext>(ShortcutDispatchContext{
        .actions = std::make_shared<const actions::ActionMap>(std::move(entries)),
        .is_recording = [this] { return recording_.load(); }}));
  }
  void TearDown() override { app_.shutdown(); }

  core::Receiver<CoordinatorMsg> add_coordinator() {
    auto [sender, receiver] = core::unbounded_channel<CoordinatorMsg>();
    app_.manage(std::make_shared<TranscriptionCoordinator>(std::move(sender)));
    return std::move(receiver);
  }

  std::shared_ptr<qlog::CapturingSink> log_ = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached_{log_};
  core::AppHandle app_ = core::AppHandle::create();
  testing::PrivateSettings settings_{app_};
  std::atomic<bool> recording_{false};
  std::shared_ptr<JournalAction> cancel_ = std::make_shared<JournalAction>();
  std::shared_ptr<JournalAction> other_ = std::make_shared<JournalAction>();
  std::shared_ptr<JournalAction> broken_ = std::make_shared<JournalAction>(true);
};

TEST_F(ShortcutDispatch, DictationBindingsReachTheCoordinatorWithTheSettingsOfTheMoment) {
  struct Row {
    const char* binding;
    ShortcutActivation activation;
    std::uint64_t threshold_ms;
    bool pressed;
  };
  const std::vector<Row> rows = {
      {"transcribe", ShortcutActivation::HoldOrToggle, 300, true},
      {"transcribe", ShortcutActivation::HoldOrToggle, 300, false},
      {"transcribe", ShortcutActivation::PushToTalk, 750, true},
      {"transcribe_with_post_process", ShortcutActivation::Toggle, 0, false},
  };
  auto receiver = add_coordinator();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.binding) + (row.pressed ? " pressed" : " released"));
    settings_.change([&](settings::AppSettings& s) {
      s.shortcut_activation = row.activation;
      s.hold_threshold_ms = row.threshold_ms;
    });
    dispatch_shortcut(app_, row.binding, "option+space", row.pressed);
    auto message = receiver.try_recv();
    ASSERT_TRUE(message.has_value());
    const auto* input = std::get_if<CoordinatorInput>(&*message);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->binding_id, row.binding);
    EXPECT_EQ(input->source, "option+space");
    EXPECT_EQ(input->is_pressed, row.pressed);
    EXPECT_EQ(input->activation, row.activation);
    EXPECT_EQ(input->hold_threshold, std::chrono::milliseconds(row.threshold_ms));
    EXPECT_FALSE(input->forced);
  }
  EXPECT_FALSE(receiver.try_recv().has_value());
}

TEST_F(ShortcutDispatch, DictationEventBeforeTheCoordinatorExistsIsLoggedAndDropped) {
  dispatch_shortcut(app_, "transcribe", "option+space", true);
  EXPECT_TRUE(log_->contains(qlog::Level::Warn, "TranscriptionCoordinator is not initialized"));
}

TEST_F(ShortcutDispatch, BindingWithoutActionIsLoggedWithItsShortcut) {
  dispatch_shortcut(app_, "obsolete", "ctrl+k", true);
  dispatch_shortcut(app_, "obsolete", "ctrl+k", false);
  EXPECT_EQ(log_->messages(qlog::Level::Warn),
            (std::vector<std::string>{
                "No action defined in ACTION_MAP for shortcut ID 'obsolete'. Shortcut: 'ctrl+k', Pressed: true",
                "No action defined in ACTION_MAP for shortcut ID 'obsolete'. Shortcut: 'ctrl+k', Pressed: false"}));
}

TEST_F(ShortcutDispatch, CancelActsOnAPressOnlyWhileRecordingOrThePipelineIsBusy) {
  struct Row {
    bool recording;
    std::optional<bool> busy;  // nothing: no OrvanaState registered
    bool pressed;
    bool cancels;
  };
  const std::vector<Row> rows = {
      {false, std::nullopt, true, false}, {false, false, true, false}, {true, std::nullopt, true, true},
      {false, true, true, true},          {true, true, false, false},  {false, true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "recording " << row.recording << " busy "
                                      << (row.busy ? std::to_string(*row.busy) : "none") << " pressed " << row.pressed);
    auto app = core::AppHandle::create();
    testing::PrivateSettings settings(app);
    auto cancel = std::make_shared<JournalAction>();
    ActionEntries entries;
    entries.emplace("cancel", cancel);
    app.manage(std::make_shared<ShortcutDispatchContext>(
        ShortcutDispatchContext{.actions = std::make_shared<const actions::ActionMap>(std::move(entries)),
                                .is_recording = [&] { return row.recording; }}));
    if (row.busy) {
      auto orvana = std::make_shared<orvana::OrvanaState>();
      orvana->pipeline_busy.store(*row.busy);
      app.manage(orvana);
    }
    dispatch_shortcut(app, "cancel", "Escape", row.pressed);
    EXPECT_EQ(cancel->journal, row.cancels ? std::vector<std::string>{"start cancel Escape"} : std::vector<std::string>{});
    app.shutdown();
  }
}

TEST_F(ShortcutDispatch, OtherActionsStartOnPressAndStopOnRelease) {
  dispatch_shortcut(app_, "paste_last", "ctrl+shift+v", true);
  dispatch_shortcut(app_, "paste_last", "ctrl+shift+v", false);
  EXPECT_EQ(other_->journal, (std::vector<std::string>{"start paste_last ctrl+shift+v", "stop paste_last ctrl+shift+v"}));
  EXPECT_TRUE(cancel_->journal.empty());
}

TEST_F(ShortcutDispatch, FailingActionIsLoggedAndDoesNotEscape) {
  EXPECT_NO_THROW(dispatch_shortcut(app_, "broken", "ctrl+b", true));
  EXPECT_TRUE(log_->contains(qlog::Level::Error, "Action for shortcut 'broken' failed: boom"));
}

}  // namespace
}  // namespace quorvel::shortcut
