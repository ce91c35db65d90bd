// The shortcut layer as the desktop start leaves it, on a private X server: the page's
// `initialize_shortcuts` starts the keyboard hook and a key then reaches the coordinator; key
// capture sends keys to the window that asked; a settings command changes the running window.

#include "shell/desktop_app/shortcut_startup.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <thread>

#include "commands/all_commands.h"
#include "core/channel.h"
#include "core/clock.h"
#include "core/events.h"
#include "desktop/in_memory_desktop.h"
#include "platform/keychain/in_memory_keychain.h"
#include "settings/settings_store.h"
#include "shell/desktop_app/desktop_actions.h"
#include "shortcut/key_capture.h"
#include "shortcut/secure_input/secure_input_state.h"
#include "shortcut/shortcut_commands.h"
#include "testing/scoped_environment.h"
#include "testing/xvfb_display.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "x11_test_input.h"

namespace quorvel::shell::desktop_app {
namespace {

using namespace std::chrono_literals;
namespace tc = transcription_coordinator;
namespace xt = platform::x11::testing;

// The key events of capture that reach the pages.
class CapturedKeys final : public core::WindowSink {
 public:
  void deliver(const core::Event& event) override {
    if (event.name != "kestrin-keys-event") return;
    std::lock_guard lock(mutex_);
    targets_.push_back(event.target.value_or("(every window)"));
    arrived_.notify_all();
  }
  // The targets of the first `count` events, or fewer when they do not arrive in time.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 10s, [&] { return targets_.size() >= count; });
    return targets_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> targets_;
};

class ShortcutStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_START_XVFB_OR_SKIP(xvfb_);
    environment_.set("DISPLAY", xvfb_.name());
    std::string folder = (std::filesystem::temp_directory_path() / "quorvel-shortcut-startup-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(folder.data()));
    folder_ = folder;
    auto context = std::make_shared<settings::SettingsContext>();
    context->store_path = settings::settings_store_path(std::nullopt, folder_);
    context->keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>());
    app_.manage(context);
    auto [sender, inputs] = core::unbounded_channel<tc::CoordinatorMsg>();
    inputs_ = std::move(inputs);
    app_.manage(std::make_shared<tc::TranscriptionCoordinator>(std::move(sender)));
    app_.manage<desktop::Desktop>(desktop_);
    desktop::WindowOptions main;
    main.label = "main";
    ASSERT_TRUE(desktop_->create_window(main));
    app_.events().add_window_sink(pages_);
    main_thread_ = std::thread([app = app_] { app.main_loop().run(); });

    app_.manage<platform::keychain::Keychain>(std::make_shared<platform::keychain::InMemoryKeychain>());
    manage_shortcut_layer(app_, make_desktop_action_map(app_, speech::make_soniox_endpoints(app_)));
    start_secure_input(app_);
  }
  void TearDown() override {
    app_.main_loop().quit();
    if (main_thread_.joinable()) main_thread_.join();
    app_.shutdown();
    settings::flush_settings_store();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  std::string next_input() {
    auto message = inputs_->recv_timeout(clock_, 10s);
    if (!message.value) return "nothing";
    const auto* input = std::get_if<tc::CoordinatorInput>(&*message.value);
    if (!input) return "another message";
    return input->binding_id + " " + input->source + (input->is_pressed ? " pressed" : " released");
  }

  // Presses the keys in order, then lets them go in reverse order.
  void tap(std::initializer_list<unsigned> keys) {
    xt::XTestInput input(xvfb_.name());
    for (const unsigned key : keys) input.key(key, true);
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) input.key(*key, false);
    input.sync();
  }

  core::CommandOutcome call(const std::string& command, const std::string& args) {
    std::promise<core::CommandOutcome> reply;
    auto replied = reply.get_future();
    EXPECT_TRUE(dispatcher_->dispatch({command, core::json::parse(args), std::nullopt, "main", app_},
                                      [&](core::CommandOutcome o) { reply.set_value(std::move(o)); }));
    return replied.get();
  }

  platform::testing::XvfbDisplay xvfb_;
  platform::testing::ScopedEnvironment environment_;
  std::filesystem::path folder_;
  core::AppHandle app_ = core::AppHandle::create();
  std::shared_ptr<desktop::InMemoryDesktop> desktop_ = std::make_shared<desktop::InMemoryDesktop>();
  std::shared_ptr<CapturedKeys> pages_ = std::make_shared<CapturedKeys>();
  std::shared_ptr<commands::CommandDispatcher> dispatcher_ = commands::make_command_dispatcher();
  std::optional<core::Receiver<tc::CoordinatorMsg>> inputs_;
  core::SystemClock clock_;
  std::thread main_thread_;
};

TEST_F(ShortcutStartupTest, InitializingShortcutsStartsTheKeyboardHookAndAKeyReachesTheCoordinator) {
  EXPECT_FALSE(shortcut::shortcuts_initialized(app_));
  const auto initialized = call("initialize_shortcuts", "{}");
  ASSERT_TRUE(initialized.ok) << initialized.error;
  EXPECT_TRUE(shortcut::shortcuts_initialized(app_));
  tap({xt::kControlL, xt::kAltL, xt::kSpace});  // the default transcribe shortcut
  EXPECT_EQ(next_input(), "transcribe ctrl+alt+space pressed");
  EXPECT_EQ(next_input(), "transcribe ctrl+alt+space released");
}

TEST_F(ShortcutStartupTest, KeyCaptureSendsTheKeysToTheWindowThatAsked) {
  ASSERT_TRUE(call("initialize_shortcuts", "{}").ok);
  const auto started = call("start_kestrin_keys_recording", R"({"bindingId": "transcribe"})");
  ASSERT_TRUE(started.ok) << started.error;
  tap({xt::kAltL, xt::kSpace});
  // Alt and space, each pressed and released.
  EXPECT_EQ(pages_->wait_for(4), std::vector<std::string>(4, "main"));
  EXPECT_TRUE(call("stop_kestrin_keys_recording", "{}").ok);
}

TEST_F(ShortcutStartupTest, ASettingsCommandChangesTheRunningMainWindow) {
  const auto changed = call("change_theme_setting", R"({"theme": "dark"})");
  ASSERT_TRUE(changed.ok) << changed.error;
  EXPECT_EQ(desktop_->in_memory_window("main")->theme().value(), desktop::Theme::Dark);
  EXPECT_TRUE(call("change_theme_setting", R"({"theme": "system"})").ok);
  EXPECT_EQ(desktop_->in_memory_window("main")->calls().back(), "set_theme");
  EXPECT_EQ(settings::load_settings(app_).theme, settings::Theme::System);
}

}  // namespace
}  // namespace quorvel::shell::desktop_app
