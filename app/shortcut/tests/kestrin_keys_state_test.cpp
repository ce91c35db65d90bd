// The keyboard-hook back end as application state: requests before it runs, a start that fails
// (nothing managed, the hook's error returned), the start-up bindings it registers, and a second
// start that leaves the first back end serving.

#include "shortcut/kestrin_keys_state.h"

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "input/testing/scripted_raw_source.h"
#include "shortcut/app_shortcut_backends.h"
#include "shortcut/cancel_shortcut.h"
#include "shortcut_test_support.h"

namespace quorvel::shortcut {
namespace {

namespace qlog = core::log;

using testing::binding;

class KestrinKeysStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.manage(std::make_shared<KestrinKeysSetup>(KestrinKeysSetup{.options = {.make_source = tap_.factory()}}));
  }
  void TearDown() override { app_.shutdown(); }

  std::shared_ptr<qlog::CapturingSink> log_ = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached_{log_};
  core::AppHandle app_ = core::AppHandle::create();
  testing::PrivateSettings settings_{app_};
  kestrin_keys::testing::ScriptedTap tap_;
};

TEST_F(KestrinKeysStateTest, RequestsBeforeTheBackEndRunsAreRefused) {
  EXPECT_EQ(register_kestrin_keys_shortcut(app_, binding("transcribe", "option+space")),
            "KestrinKeysState not initialized");
  EXPECT_EQ(unregister_kestrin_keys_shortcut(app_, binding("transcribe", "option+space")),
            "KestrinKeysState not initialized");
  // The cancel shortcut reaches the back end through the same state and logs the refusal.
  auto cancel = std::make_shared<CancelShortcut>(app_shortcut_backends(app_));
  app_.manage(cancel);
  schedule_cancel_shortcut_sync(app_, true).wait();
  EXPECT_TRUE(log_->contains(qlog::Level::Error, "Failed to register cancel shortcut: KestrinKeysState not initialized"));
  EXPECT_EQ(cancel->registered_on(), std::nullopt);
}

TEST_F(KestrinKeysStateTest, AStartThatFailsReturnsTheHookErrorAndManagesNothing) {
  tap_.set_open_failure("Cannot open the X display ':9873'");
  EXPECT_EQ(init_kestrin_keys_shortcuts(app_), "Failed to create event tap: Cannot open the X display ':9873'");
  EXPECT_EQ(kestrin_keys_state(app_), nullptr);
  EXPECT_FALSE(log_->contains(qlog::Level::Info, "kestrin-keys shortcuts initialized"));
}

TEST_F(KestrinKeysStateTest, StartRegistersTheStartUpBindings) {
  struct Row {
    bool post_process;
    bool with_post_process_registered;
  };
  for (const Row row : {Row{false, false}, Row{true, true}}) {
    SCOPED_TRACE(row.post_process);
    auto app = core::AppHandle::create();
    testing::PrivateSettings settings(app);
    kestrin_keys::testing::ScriptedTap tap;
    app.manage(std::make_shared<KestrinKeysSetup>(KestrinKeysSetup{.options = {.make_source = tap.factory()}}));
    settings.change([&](settings::AppSettings& s) {
      s.post_process_enabled = row.post_process;
      s.bindings.at("transcribe").current_binding = "ctrl+k";
    });
    ASSERT_EQ(init_kestrin_keys_shortcuts(app), std::nullopt);
    ASSERT_NE(kestrin_keys_state(app), nullptr);
    // A hotkey held by a registered binding cannot be registered for another one.
    EXPECT_EQ(register_kestrin_keys_shortcut(app, binding("probe", "ctrl+k")),
              "Failed to register hotkey: Hotkey already registered: Ctrl+K (id: HotkeyId(0))");
    EXPECT_EQ(register_kestrin_keys_shortcut(app, binding("probe", "option+space")), std::nullopt)
        << "the default text of transcribe is not registered once the user changed it";
    const auto with_post_process = register_kestrin_keys_shortcut(app, binding("probe2", "option+shift+space"));
    EXPECT_EQ(with_post_process.has_value(), row.with_post_process_registered);
    EXPECT_EQ(register_kestrin_keys_shortcut(app, binding("probe3", "escape")), std::nullopt)
        << "cancel is not registered at start-up";
    app.shutdown();
  }
  EXPECT_TRUE(log_->contains(qlog::Level::Info, "kestrin-keys shortcuts initialized"));
}

TEST_F(KestrinKeysStateTest, ASecondStartLeavesTheFirstBackEndServing) {
  ASSERT_EQ(init_kestrin_keys_shortcuts(app_), std::nullopt);
  const auto first = kestrin_keys_state(app_);
  ASSERT_EQ(init_kestrin_keys_shortcuts(app_), std::nullopt);
  EXPECT_EQ(kestrin_keys_state(app_), first);
  EXPECT_EQ(register_kestrin_keys_shortcut(app_, binding("probe", "ctrl+k")), std::nullopt);
  EXPECT_EQ(unregister_kestrin_keys_shortcut(app_, binding("probe", "ctrl+k")), std::nullopt);
}

}  // namespace
}  // namespace quorvel::shortcut
