// The cancel shortcut's registration following the wanted state: the back end chosen when the
// sync runs, unregistration where it was registered, failures, and quick successions.

#include "shortcut/cancel_shortcut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_capture.h"
#include "journal_backend.h"
#include "shortcut_test_support.h"

namespace quorvel::shortcut {
namespace {

using settings::KeyboardImplementation;
namespace qlog = core::log;
using testing::JournalBackend;

class CancelShortcutSync : public ::testing::Test {
 protected:
  void TearDown() override { app_.shutdown(); }

  std::vector<std::string> calls() const {
    auto all = kestrin_->journal();
    for (auto& entry : shell_->journal()) all.push_back(entry);
    return all;
  }
  void use(KeyboardImplementation implementation) {
    settings_.change([&](settings::AppSettings& s) { s.keyboard_implementation = implementation; });
  }

  std::shared_ptr<qlog::CapturingSink> log_ = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached_{log_};
  core::AppHandle app_ = core::AppHandle::create();
  testing::PrivateSettings settings_{app_};
  std::shared_ptr<JournalBackend> kestrin_ = std::make_shared<JournalBackend>("kestrin");
  std::shared_ptr<JournalBackend> shell_ = std::make_shared<JournalBackend>("shell");
  std::shared_ptr<CancelShortcut> cancel_ = std::make_shared<CancelShortcut>(ShortcutBackends{kestrin_, shell_});
};

TEST_F(CancelShortcutSync, RegistersOnTheBackEndTheSettingsSelectWhenTheSyncRuns) {
  struct Row {
    KeyboardImplementation implementation;
    const char* registered;
    const char* unregistered;
  };
  const std::vector<Row> rows = {
      {KeyboardImplementation::KestrinKeys, "kestrin register cancel escape", "kestrin unregister cancel escape"},
      {KeyboardImplementation::Shell, "shell register cancel escape", "shell unregister cancel escape"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.registered);
    auto kestrin = std::make_shared<JournalBackend>("kestrin");
    auto shell = std::make_shared<JournalBackend>("shell");
    auto cancel = std::make_shared<CancelShortcut>(ShortcutBackends{kestrin, shell});
    use(row.implementation);
    cancel->want(app_, true).wait();
    EXPECT_EQ(cancel->registered_on(), row.implementation);
    cancel->want(app_, false).wait();
    EXPECT_EQ(cancel->registered_on(), std::nullopt);
    auto all = kestrin->journal();
    for (auto& entry : shell->journal()) all.push_back(entry);
    EXPECT_EQ(all, (std::vector<std::string>{row.registered, row.unregistered}));
  }
}

TEST_F(CancelShortcutSync, UnregistersWhereAndAsItWasRegisteredAfterASwitchDuringTheDictation) {
  cancel_->want(app_, true).wait();
  use(KeyboardImplementation::Shell);
  settings_.change([](settings::AppSettings& s) { s.bindings["cancel"].current_binding = "ctrl+q"; });
  cancel_->want(app_, false).wait();
  EXPECT_EQ(calls(), (std::vector<std::string>{"kestrin register cancel escape", "kestrin unregister cancel escape"}));
  cancel_->want(app_, true).wait();
  EXPECT_EQ(cancel_->registered_on(), KeyboardImplementation::Shell);
  EXPECT_EQ(shell_->journal(), (std::vector<std::string>{"shell register cancel ctrl+q"}));
}

TEST_F(CancelShortcutSync, AFailedRegistrationIsLoggedAndTriedAgainAtTheNextStart) {
  kestrin_->failure = "Failed to register hotkey: Hotkey already registered: Escape (id: HotkeyId(3))";
  cancel_->want(app_, true).wait();
  EXPECT_EQ(cancel_->registered_on(), std::nullopt);
  EXPECT_TRUE(log_->contains(qlog::Level::Error,
                             "Failed to register cancel shortcut: Failed to register hotkey: Hotkey already registered: "
                             "Escape (id: HotkeyId(3))"));
  cancel_->want(app_, false).wait();  // nothing registered: nothing to undo
  kestrin_->failure.reset();
  cancel_->want(app_, true).wait();
  EXPECT_EQ(cancel_->registered_on(), KeyboardImplementation::KestrinKeys);
  EXPECT_EQ(calls(), (std::vector<std::string>{"kestrin register cancel escape", "kestrin register cancel escape"}));
}

TEST_F(CancelShortcutSync, AFailedUnregistrationKeepsItRegisteredAndIsTriedAgainAtTheNextEnd) {
  cancel_->want(app_, true).wait();
  kestrin_->failure = "Failed to send unregister command";
  cancel_->want(app_, false).wait();
  EXPECT_EQ(cancel_->registered_on(), KeyboardImplementation::KestrinKeys);
  EXPECT_TRUE(log_->contains(qlog::Level::Error, "Failed to unregister cancel shortcut: Failed to send unregister command"));
  cancel_->want(app_, true).wait();  // still registered: nothing to do
  kestrin_->failure.reset();
  cancel_->want(app_, false).wait();
  EXPECT_EQ(cancel_->registered_on(), std::nullopt);
  EXPECT_EQ(calls(), (std::vector<std::string>{"kestrin register cancel escape", "kestrin unregister cancel escape",
                                               "kestrin unregister cancel escape"}));
}

TEST_F(CancelShortcutSync, ChangesWhileASyncRunsApplyOnlyTheLastWantedState) {
  kestrin_->hold_first_call();
  auto first = cancel_->want(app_, true);
  kestrin_->wait_until_held();
  // Two quick dictations end and start while the first registration is still in progress.
  auto second = cancel_->want(app_, false);
  auto third = cancel_->want(app_, true);
  auto fourth = cancel_->want(app_, false);
  kestrin_->let_go();
  first.wait();
  second.wait();
  third.wait();
  fourth.wait();
  EXPECT_EQ(cancel_->registered_on(), std::nullopt);
  EXPECT_EQ(calls(), (std::vector<std::string>{"kestrin register cancel escape", "kestrin unregister cancel escape"}));
}

}  // namespace
}  // namespace quorvel::shortcut
