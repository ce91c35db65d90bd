// The keyboard-hook back end over a scripted tap: events routed to bindings, request errors,
// replacement of a binding's hotkey, the release of a hotkey unregistered while held, and a
// HotkeyManager that cannot be created.

#include "shortcut/kestrin_keys_shortcuts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/channel.h"
#include "core/clock.h"
#include "core/log_capture.h"
#include "input/testing/scripted_raw_source.h"
#include "shortcut/shortcut_dispatch.h"
#include "shortcut_test_support.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "input/keys/tests/virtual_key_codes.h"
#include "support/must_arrive.h"

namespace quorvel::shortcut {
namespace {

using namespace std::chrono_literals;
using kestrin_keys::RawEvent;
using kestrin_keys::RawEventType;
namespace f = kestrin_keys::event_flags;
namespace qlog = core::log;

using namespace kestrin_keys::key_codes;
using test_support::kMustArrive;

RawEvent key(RawEventType type, std::uint16_t code, std::uint64_t flags) { return RawEvent{type, code, flags, 0}; }

using testing::binding;

class KestrinKeysBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = core::unbounded_channel<std::string>();
    events_ = std::move(rx);
    auto started = KestrinKeysShortcuts::start(
        {.make_source = tap_.factory()}, [tx = std::move(tx)](std::string_view id, std::string_view hotkey, bool pressed) {
          tx.send(std::string(id) + " " + std::string(hotkey) + (pressed ? " pressed" : " released"));
        });
    ASSERT_TRUE(started.shortcuts) << *started.error;
    backend_ = started.shortcuts;
    ASSERT_EQ(backend_->register_binding(binding("sentinel", "keypadclear")), std::nullopt);
  }

  // Every event routed so far: a press of the sentinel is injected last and collected up to.
  std::vector<std::string> routed() {
    tap_.inject(key(RawEventType::KeyDown, kKeypadClear, 0));
    tap_.inject(key(RawEventType::KeyUp, kKeypadClear, 0));
    std::vector<std::string> seen;
    for (;;) {
      auto event = events_->recv_timeout(clock_, kMustArrive);
      if (!event.value) {
        ADD_FAILURE() << "the sentinel never arrived";
        return seen;
      }
      if (*event.value == "sentinel keypadclear pressed") break;
      seen.push_back(*event.value);
    }
    EXPECT_EQ(events_->recv_timeout(clock_, kMustArrive).value, "sentinel keypadclear released");
    return seen;
  }

  void option_space_down() {
    tap_.inject(key(RawEventType::FlagsChanged, kOption, f::kAlternate));
    tap_.inject(key(RawEventType::KeyDown, kSpace, f::kAlternate));
  }
  void option_space_up() {
    tap_.inject(key(RawEventType::KeyUp, kSpace, f::kAlternate));
    tap_.inject(key(RawEventType::FlagsChanged, kOption, 0));
  }
  void ctrl_k() {
    tap_.inject(key(RawEventType::FlagsChanged, kControl, f::kControl));
    tap_.inject(key(RawEventType::KeyDown, kK, f::kControl));
    tap_.inject(key(RawEventType::KeyUp, kK, f::kControl));
    tap_.inject(key(RawEventType::FlagsChanged, kControl, 0));
  }

  std::shared_ptr<qlog::CapturingSink> log_ = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached_{log_};
  core::SystemClock clock_;
  kestrin_keys::testing::ScriptedTap tap_;
  std::optional<core::Receiver<std::string>> events_;
  std::shared_ptr<KestrinKeysShortcuts> backend_;
};

TEST_F(KestrinKeysBackend, PressAndReleaseReachTheSinkWithTheBindingAndItsText) {
  ASSERT_EQ(backend_->register_binding(binding("transcribe", "option+space")), std::nullopt);
  option_space_down();
  option_space_up();
  EXPECT_EQ(routed(), (std::vector<std::string>{"transcribe option+space pressed", "transcribe option+space released"}));
}

TEST_F(KestrinKeysBackend, RequestErrorsNameTheTextAndLeaveOtherBindingsWorking) {
  ASSERT_EQ(backend_->register_binding(binding("transcribe", "option+space")), std::nullopt);
  struct Row {
    settings::ShortcutBinding binding;
    std::string error;
  };
  const std::vector<Row> rows = {
      {binding("transcribe_with_post_process", "ctrl+Foo"), "Failed to parse hotkey 'ctrl+Foo': Unknown key: Foo"},
      {binding("transcribe_with_post_process", "Option + Space"),
       "Failed to register hotkey: Hotkey already registered: Alt+Space (id: HotkeyId(1))"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(backend_->register_binding(row.binding), row.error);
  }
  EXPECT_EQ(backend_->unregister_binding(binding("never_registered", "ctrl+k")), std::nullopt);
  option_space_down();
  option_space_up();
  EXPECT_EQ(routed(), (std::vector<std::string>{"transcribe option+space pressed", "transcribe option+space released"}));
}

TEST_F(KestrinKeysBackend, RegisteringABindingAgainReplacesItsEarlierHotkey) {
  ASSERT_EQ(backend_->register_binding(binding("transcribe", "option+space")), std::nullopt);
  ASSERT_EQ(backend_->register_binding(binding("transcribe", "ctrl+k")), std::nullopt);
  option_space_down();
  option_space_up();
  ctrl_k();
  EXPECT_EQ(routed(), (std::vector<std::string>{"transcribe ctrl+k pressed", "transcribe ctrl+k released"}));
  // The same hotkey again is no change; afterwards one unregistration silences the binding.
  ASSERT_EQ(backend_->register_binding(binding("transcribe", "control+k")), std::nullopt);
  ASSERT_EQ(backend_->unregister_binding(binding("transcribe", "control+k")), std::nullopt);
  ctrl_k();
  EXPECT_EQ(routed(), std::vector<std::string>{});
  // Its hotkey is free for another binding.
  EXPECT_EQ(backend_->register_binding(binding("cancel", "option+space")), std::nullopt);
}

TEST_F(KestrinKeysBackend, UnregisteringAHeldHotkeyReportsItsReleaseFirst) {
  ASSERT_EQ(backend_->register_binding(binding("transcribe", "option+space")), std::nullopt);
  option_space_down();
  ASSERT_EQ(events_->recv_timeout(clock_, kMustArrive).value, "transcribe option+space pressed");
  ASSERT_EQ(backend_->unregister_binding(binding("transcribe", "option+space")), std::nullopt);
  EXPECT_EQ(events_->try_recv(), "transcribe option+space released");
  option_space_up();
  EXPECT_EQ(routed(), std::vector<std::string>{});
}

TEST(KestrinKeysBackendStart, AManagerThatCannotBeCreatedIsTheStartError) {
  auto log = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached(log);
  kestrin_keys::testing::ScriptedTap tap;
  tap.set_open_failure("Cannot open the X display ':9873'");
  auto started = KestrinKeysShortcuts::start({.make_source = tap.factory()}, [](auto, auto, bool) {});
  EXPECT_EQ(started.shortcuts, nullptr);
  EXPECT_EQ(started.error, "Failed to create event tap: Cannot open the X display ':9873'");
  EXPECT_TRUE(log->contains(qlog::Level::Error,
                            "Failed to create HotkeyManager: Failed to create event tap: Cannot open the X display ':9873'"));
}


TEST(KestrinKeysBackendDispatch, AHotkeyPressBecomesACoordinatorInput) {
  namespace tc = transcription_coordinator;
  auto app = core::AppHandle::create();
  testing::PrivateSettings settings(app);
  auto [sender, inputs] = core::unbounded_channel<tc::CoordinatorMsg>();
  app.manage(std::make_shared<tc::TranscriptionCoordinator>(std::move(sender)));
  kestrin_keys::testing::ScriptedTap tap;
  auto started = KestrinKeysShortcuts::start({.make_source = tap.factory()},
                                             [app](std::string_view id, std::string_view hotkey, bool pressed) {
                                               dispatch_shortcut(app, id, hotkey, pressed);
                                             });
  ASSERT_TRUE(started.shortcuts) << *started.error;
  ASSERT_EQ(started.shortcuts->register_binding(binding("transcribe", "option+space")), std::nullopt);
  tap.inject(key(RawEventType::FlagsChanged, kOption, f::kAlternate));
  tap.inject(key(RawEventType::KeyDown, kSpace, f::kAlternate));
  core::SystemClock clock;
  auto message = inputs.recv_timeout(clock, kMustArrive);
  ASSERT_TRUE(message.value.has_value());
  const auto* input = std::get_if<tc::CoordinatorInput>(&*message.value);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->binding_id, "transcribe");
  EXPECT_EQ(input->source, "option+space");
  EXPECT_TRUE(input->is_pressed);
  EXPECT_EQ(input->activation, settings::ShortcutActivation::HoldOrToggle);
  EXPECT_EQ(input->hold_threshold, 300ms);
  EXPECT_FALSE(input->forced);
  started.shortcuts.reset();
  app.shutdown();
}

}  // namespace
}  // namespace quorvel::shortcut
