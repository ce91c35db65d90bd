// The pages' binding commands in a Wayland session, over the desktop portal's global shortcuts
// (the test portal on a private bus): while the portal's dialog waits for the user, the main loop
// that dispatched the command goes on serving; the command answers with what the dialog decided,
// and one left unanswered ends in a refusal that names it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/command_registry.h"
#include "journal_backend.h"
#include "settings/settings_store.h"
#include "shortcut/portal_shortcuts.h"
#include "shortcut/secure_input/secure_input_state.h"
#include "shortcut/shortcut_clashes.h"
#include "shortcut/shortcut_commands.h"
#include "shortcut/shortcut_services.h"
#include "shortcut_test_support.h"
#include "test_portal.h"
#include "testing/prerequisites.h"
#include "testing/private_display.h"

namespace quorvel::shortcut {
namespace {

using namespace std::chrono_literals;
namespace portal = platform::wayland::portal;
using Reply = std::future<core::CommandOutcome>;

// Repeats `step` until it answers `wanted`; false after 10 s.
bool until(const std::function<std::optional<std::string>()>& step, const std::string& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (step() == wanted) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class PortalBindingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE(display_.start({.host_services = false}));
    QUORVEL_REQUIRE(portal_.start());
    auto bus = portal::PortalBus::open("");
    ASSERT_EQ(bus.index(), 0u) << std::get<1>(bus);
    bus_ = std::get<0>(bus);
    settings_.change([](settings::AppSettings& s) { s.keyboard_implementation = settings::KeyboardImplementation::Shell; });
    register_shortcut_commands(registry_);
    main_thread_ = std::thread([app = app_] { app.main_loop().run(); });
  }
  void TearDown() override {
    // Declines the dialogs still open, so that no binding work waits for one at shutdown.
    portal_.control("HoldDialogs", {"false"});
    portal_.control("AnswerHeld", {"1"});
    app_.main_loop().quit();
    if (main_thread_.joinable()) main_thread_.join();
    app_.shutdown();
  }

  // The shell back end on the portal, whose dialogs may wait `answer_limit`.
  void open_backend(std::chrono::milliseconds answer_limit) {
    ASSERT_EQ(open_portal_shortcuts(app_, bus_, {.answer_limit = answer_limit}), std::nullopt);
    const auto shell = app_.state<ShellShortcutBackend>();
    app_.manage(std::make_shared<ShortcutClashes>());
    app_.manage(std::make_shared<SecureInputState>(std::make_shared<testing::OffProbe>(), shell, nullptr));
    app_.manage(std::make_shared<ShortcutServices>(ShortcutServices{
        .backends = {std::make_shared<testing::JournalBackend>("kestrin"), shell},
        .kestrin_keys_started = [] { return false; },
        .start_kestrin_keys = []() -> ShortcutError { return "no keyboard hook in a Wayland session"; },
        .keyboard_hook_in_session = false}));
  }

  // Dispatches a command from the main loop, as the page's message handler does.
  Reply dispatch(const std::string& name, const core::json::Json& args) {
    auto reply = std::make_shared<std::promise<core::CommandOutcome>>();
    auto replied = reply->get_future();
    app_.main_loop().post([this, name, text = args.dump(), reply] {
      registry_.dispatch({name, core::json::parse(text), std::nullopt, "main", app_},
                         [reply](core::CommandOutcome o) { reply->set_value(std::move(o)); });
    });
    return replied;
  }

  // Whether the main loop runs a job posted now while the portal keeps its dialog open.
  bool main_loop_serves() {
    std::promise<void> ran;
    auto done = ran.get_future();
    app_.main_loop().post([&] { ran.set_value(); });
    return done.wait_for(10s) == std::future_status::ready;
  }
  bool dialog_waits() {
    return until([&] { return portal_.control("Held"); }, "(uint32 1,)\n");
  }
  bool answer_dialog(bool allow) {
    return until([&] { return portal_.control("AnswerHeld", {allow ? "0" : "1"}); }, "(uint32 1,)\n");
  }
  std::string clashes() {
    core::CommandOutcome reply;
    registry_.dispatch({"get_shortcut_clashes", core::json::parse("{}"), std::nullopt, "main", app_},
                       [&](core::CommandOutcome outcome) { reply = std::move(outcome); });
    return reply.value.dump();
  }
  std::string stored(const std::string& id) { return settings::load_settings(app_).bindings.at(id).current_binding; }

  platform::testing::PrivateDisplay display_;
  platform::wayland::testing::TestPortal portal_;
  std::shared_ptr<portal::PortalBus> bus_;
  core::AppHandle app_ = core::AppHandle::create();
  testing::PrivateSettings settings_{app_};
  core::CommandRegistry registry_;
  std::thread main_thread_;
};

TEST_F(PortalBindingCommands, TheMainLoopServesWhileTheDialogWaitsAndTheReplyIsWhatTheDialogDecided) {
  ASSERT_NO_FATAL_FAILURE(open_backend(std::chrono::minutes(2)));
  ASSERT_TRUE(portal_.control("HoldDialogs", {"true"}));

  // The start binds the transcribe shortcut; the desktop's dialog waits for the user.
  auto started = dispatch("initialize_shortcuts", core::json::Json::object());
  ASSERT_TRUE(dialog_waits());
  EXPECT_TRUE(main_loop_serves()) << "the start holds the main loop while the dialog waits";
  EXPECT_EQ(started.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(answer_dialog(true));
  ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(started.get().ok);
  EXPECT_EQ(portal_.control("Bound"), "([('transcribe', 'CTRL+ALT+space')],)\n");

  // A change the user declines in the dialog: the page hears the refusal only after the previous
  // binding, bound again through a dialog of its own, is back.
  auto changed = dispatch("change_binding", {{"id", "transcribe"}, {"binding", "ctrl+alt+d"}});
  ASSERT_TRUE(dialog_waits());
  EXPECT_TRUE(main_loop_serves());
  ASSERT_TRUE(answer_dialog(false));
  ASSERT_TRUE(dialog_waits());
  EXPECT_EQ(changed.wait_for(0s), std::future_status::timeout) << "answered before the previous binding was back";
  ASSERT_TRUE(answer_dialog(true));
  ASSERT_EQ(changed.wait_for(10s), std::future_status::ready);
  const auto reply = changed.get();
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value["success"], false);
  EXPECT_EQ(reply.value["error"],
            "Failed to register shortcut: Couldn't register shortcut 'ctrl+alt+d': the shortcut was declined in the "
            "desktop's dialog");
  EXPECT_EQ(stored("transcribe"), "ctrl+alt+space");
  EXPECT_EQ(portal_.control("Bound"), "([('transcribe', 'CTRL+ALT+space')],)\n");

  // Allowed: the page hears the success once the desktop has bound the keys.
  auto allowed = dispatch("change_binding", {{"id", "transcribe"}, {"binding", "ctrl+alt+d"}});
  ASSERT_TRUE(dialog_waits());
  EXPECT_EQ(allowed.wait_for(0s), std::future_status::timeout) << "a success before the desktop bound the keys";
  ASSERT_TRUE(answer_dialog(true));
  ASSERT_EQ(allowed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(allowed.get().value["success"], true);
  EXPECT_EQ(stored("transcribe"), "ctrl+alt+d");
  EXPECT_EQ(portal_.control("Bound"), "([('transcribe', 'CTRL+ALT+d')],)\n");
}

TEST_F(PortalBindingCommands, ADialogLeftUnansweredEndsInARefusalThatSaysSo) {
  ASSERT_NO_FATAL_FAILURE(open_backend(1s));
  ASSERT_TRUE(portal_.control("HoldDialogs", {"true"}));
  auto started = dispatch("initialize_shortcuts", core::json::Json::object());
  ASSERT_TRUE(dialog_waits());
  EXPECT_TRUE(main_loop_serves());
  ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(started.get().ok);
  EXPECT_THAT(clashes(), ::testing::HasSubstr("The desktop portal did not answer BindShortcuts in time"));

  auto changed = dispatch("change_binding", {{"id", "transcribe"}, {"binding", "ctrl+alt+d"}});
  ASSERT_EQ(changed.wait_for(10s), std::future_status::ready);
  const auto reply = changed.get();
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value["success"], false);
  EXPECT_THAT(reply.value["error"].get<std::string>(),
              ::testing::HasSubstr("Couldn't register shortcut 'ctrl+alt+d': The desktop portal did not answer"));
  EXPECT_EQ(stored("transcribe"), "ctrl+alt+space");
  EXPECT_TRUE(main_loop_serves());
}

// A desktop that takes the bindings without keys (the person binds them in its settings): the
// start registers them and lists each as such, with its entry there and the command to bind
// instead; the entry goes once the desktop binds keys to it.
TEST_F(PortalBindingCommands, BindingsTheDesktopTookWithoutKeysAreListedUntilItBindsKeys) {
  ASSERT_NO_FATAL_FAILURE(open_backend(10s));
  ASSERT_TRUE(portal_.control("ShortcutStyle", {"keyless"}));
  auto started = dispatch("initialize_shortcuts", core::json::Json::object());
  ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(started.get().ok);
  EXPECT_EQ(portal_.control("Bound"), "([('transcribe', '')],)\n") << "held for the keys the person gives it";
  EXPECT_EQ(clashes(), core::json::Json::array({{{"binding_id", "transcribe"},
                                                 {"shortcut", "ctrl+alt+space"},
                                                 {"reason", "the desktop bound no keys"},
                                                 {"kind", "keys_left_to_desktop"},
                                                 {"desktop_entry", "quorvel_transcribe"},
                                                 {"command", "quorvel --toggle-transcription"}}})
                           .dump());

  ASSERT_TRUE(portal_.control("ShortcutStyle", {"dialog"}));
  auto changed = dispatch("change_binding", {{"id", "transcribe"}, {"binding", "ctrl+alt+d"}});
  ASSERT_EQ(changed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(changed.get().value["success"], true);
  EXPECT_EQ(clashes(), "[]");
}

}  // namespace
}  // namespace quorvel::shortcut
