// Delivery of the final text: the decision between inserting and copying, re-activation of the
// target on a scripted workspace, and the fall-backs to the clipboard.

#include "orvana/delivery/decide_injection_target.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <vector>

#include "core/log_capture.h"
#include "input/paste/paste_facilities.h"
#include "input/paste/tests/paste_fakes.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/stepping_clock.h"
#include "support/temp_folder.h"

namespace quorvel::orvana {

void PrintTo(const DeliveryResult& r, std::ostream* os) {
  static const char* kinds[] = {"inserted", "copied", "failed"};
  *os << kinds[static_cast<int>(r.kind)] << " {" << target_status_name(r.status) << ", \"" << r.detail << "\"}";
}

namespace {

using namespace std::chrono_literals;
using core::log::Level;
using Kind = DeliveryResult::Kind;

constexpr std::int32_t kTarget = 4242, kOther = 5151;

// Answers from a script; each activation request is recorded with the clock's time and may
// change the desktop through `on_activation` (given the request's number, from 1).
class ScriptedWorkspace final : public input::ApplicationWorkspace {
 public:
  explicit ScriptedWorkspace(const testing::SteppingClock& clock) : clock_(clock) {}
  std::int32_t frontmost_pid() override { return frontmost; }
  bool is_running(std::int32_t pid) override { return running.contains(pid); }
  bool activate(std::int32_t pid) override {
    if (!running.contains(pid)) return false;
    activations.push_back(clock_.elapsed());
    if (on_activation) on_activation(static_cast<int>(activations.size()), *this);
    return true;
  }
  bool knows_applications() const override { return knows; }

  std::int32_t frontmost = kOther;
  bool knows = true;
  std::set<std::int32_t> running{kTarget, kOther};
  std::function<void(int, ScriptedWorkspace&)> on_activation;
  std::vector<std::chrono::milliseconds> activations;

 private:
  const testing::SteppingClock& clock_;
};

DictationTarget target_app(bool elevated = false) {
  return DictationTarget{.name = "gedit", .bundle_id = "Gedit", .pid = kTarget, .elevated = elevated};
}

TEST(Delivery, ChoosesBetweenInsertingAndCopying) {
  const auto comes_forward_at = [](int request) {
    return [request](int n, ScriptedWorkspace& w) {
      if (n == request) w.frontmost = kTarget;
    };
  };
  const struct {
    const char* name;
    std::optional<DictationTarget> target;
    bool auto_paste;
    std::function<void(ScriptedWorkspace&)> script;
    std::optional<input::PasteMiss> paste_miss;
    std::optional<std::string> clipboard_error;
    DeliveryResult expected;
    std::vector<std::chrono::milliseconds> activations;
    std::chrono::milliseconds elapsed;
    int pastes;
    int clipboard_writes;
  } cases[] = {
      {"auto paste off with the target in front", target_app(), false,
       [](ScriptedWorkspace& w) { w.frontmost = kTarget; }, {}, {}, DeliveryResult::copied("auto_paste_off"), {}, 0ms,
       0, 1},
      {"no target", std::nullopt, true, {}, {}, {}, DeliveryResult::copied("unknown"), {}, 0ms, 0, 1},
      {"the target quit", target_app(), true, [](ScriptedWorkspace& w) { w.running.erase(kTarget); }, {}, {},
       DeliveryResult::copied("gone"), {}, 0ms, 0, 1},
      {"an elevated target", target_app(true), true, [](ScriptedWorkspace& w) { w.frontmost = kTarget; }, {}, {},
       DeliveryResult::copied("elevated"), {}, 0ms, 0, 1},
      {"the target in front", target_app(), true, [](ScriptedWorkspace& w) { w.frontmost = kTarget; }, {}, {},
       DeliveryResult::inserted(TargetStatus::Ready), {}, 0ms, 1, 0},
      {"forward after the second request", target_app(), true,
       [&](ScriptedWorkspace& w) { w.on_activation = comes_forward_at(2); }, {}, {},
       DeliveryResult::inserted(TargetStatus::Restored), {0ms, 25ms}, 50ms, 1, 0},
      {"never forward", target_app(), true, {}, {}, {}, DeliveryResult::copied("focuslost"), {0ms, 25ms, 50ms}, 400ms,
       0, 1},
      {"no frontmost application", target_app(), true,
       [&](ScriptedWorkspace& w) {
         w.frontmost = 0;
         w.on_activation = comes_forward_at(1);
       },
       {}, {}, DeliveryResult::inserted(TargetStatus::Restored), {0ms}, 25ms, 1, 0},
      {"quits during re-activation", target_app(), true,
       [](ScriptedWorkspace& w) { w.on_activation = [](int, ScriptedWorkspace& s) { s.running.erase(kTarget); }; },
       {}, {}, DeliveryResult::copied("gone"), {0ms}, 25ms, 0, 1},
      {"the paste fails", target_app(), true, [](ScriptedWorkspace& w) { w.frontmost = kTarget; },
       input::PasteMiss::failed("no keyboard"), {}, DeliveryResult::copied("paste_failed"), {}, 0ms, 1, 1},
      {"the application never reads the text", target_app(), true,
       [](ScriptedWorkspace& w) { w.frontmost = kTarget; }, input::PasteMiss{"not_read"}, {},
       DeliveryResult::copied("not_read"), {}, 0ms, 1, 1},
      {"paste method none", target_app(), true, [](ScriptedWorkspace& w) { w.frontmost = kTarget; },
       input::PasteMiss{"paste_method_none"}, {}, DeliveryResult::copied("paste_method_none"), {}, 0ms, 1, 1},
      {"paste and clipboard fail", target_app(), true, [](ScriptedWorkspace& w) { w.frontmost = kTarget; },
       input::PasteMiss::failed("no keyboard"), "Failed to write to clipboard: refused",
       DeliveryResult::failed("Failed to write to clipboard: refused"), {}, 0ms, 1, 1},
      {"auto paste off and the clipboard fails", target_app(), false, {}, {}, "Failed to write to clipboard: refused",
       DeliveryResult::failed("Failed to write to clipboard: refused"), {}, 0ms, 0, 1},
      {"no target and the clipboard fails", std::nullopt, true, {}, {}, "Failed to write to clipboard: refused",
       DeliveryResult::failed("Failed to write to clipboard: refused"), {}, 0ms, 0, 1},
      {"a desktop that tells nothing: the focused window reads the paste", std::nullopt, true,
       [](ScriptedWorkspace& w) { w.knows = false; }, {}, {}, DeliveryResult::inserted(TargetStatus::Unknown), {},
       0ms, 1, 0},
      {"a desktop that tells nothing: the focused window does not read it", std::nullopt, true,
       [](ScriptedWorkspace& w) { w.knows = false; }, input::PasteMiss{"not_read"}, {},
       DeliveryResult::copied("not_read"), {}, 0ms, 1, 1},
      {"a desktop that tells nothing, auto paste off", std::nullopt, false,
       [](ScriptedWorkspace& w) { w.knows = false; }, {}, {}, DeliveryResult::copied("auto_paste_off"), {}, 0ms, 0,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto capture = std::make_shared<core::log::CapturingSink>();
    core::log::ScopedSink attached(capture);
    testing::SteppingClock clock;
    ScriptedWorkspace workspace(clock);
    if (c.script) c.script(workspace);
    std::vector<std::string> pasted, copied;
    const DeliveryServices services{
        .workspace = workspace,
        .paste = [&](const std::string& t) { pasted.push_back(t); return c.paste_miss; },
        .write_clipboard = [&](const std::string& t) { copied.push_back(t); return c.clipboard_error; },
        .clock = clock,
    };
    EXPECT_EQ(deliver_final_text(services, "Hello there.", c.target, c.auto_paste), c.expected);
    EXPECT_EQ(workspace.activations, c.activations);
    EXPECT_EQ(clock.elapsed(), c.elapsed);
    EXPECT_EQ(pasted, std::vector<std::string>(c.pastes, "Hello there."));
    EXPECT_EQ(copied, std::vector<std::string>(c.clipboard_writes, "Hello there.")) << "the text exactly as given";

    const bool blocked = c.expected.kind == Kind::Copied && c.pastes == 0 && c.auto_paste;
    const auto infos = capture->messages(Level::Info);
    if (blocked) {
      EXPECT_EQ(infos, std::vector<std::string>{"Not injecting: target is " + c.expected.detail +
                                                 "; copying to clipboard instead"});
    } else if (!c.auto_paste || c.expected.kind == Kind::Inserted) {
      EXPECT_TRUE(infos.empty());
    }
    const auto warnings = capture->messages(Level::Warn);
    if (c.paste_miss && !c.paste_miss->error.empty()) {
      EXPECT_EQ(warnings, std::vector<std::string>{"Paste failed (no keyboard); copying to clipboard instead"});
    } else if (c.paste_miss) {
      EXPECT_EQ(warnings, std::vector<std::string>{"Paste did not reach the application (" + c.paste_miss->reason +
                                                   "); copying to clipboard instead"});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST(Delivery, TargetStatusesDisplayTheirNames) {
  const std::pair<TargetStatus, const char*> cases[] = {
      {TargetStatus::Ready, "Ready"},         {TargetStatus::Restored, "Restored"}, {TargetStatus::Gone, "Gone"},
      {TargetStatus::FocusLost, "FocusLost"}, {TargetStatus::Elevated, "Elevated"}, {TargetStatus::Unknown, "Unknown"},
  };
  for (const auto& [status, name] : cases) EXPECT_EQ(target_status_name(status), name);
}

// Through the application handle: the registered workspace, clipboard and synthetic keyboard.
class DeliveryThroughTheApp : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.manage(std::make_shared<settings::SettingsContext>(settings::SettingsContext{
        .store_path = folder_.path() / "settings_store.json",
        .keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>())}));
    if (workspace_opened()) app_.manage<input::ApplicationWorkspace>(workspace_);
    input::ReliablePasteTimings timings;
    timings.chord.hold = 0ms;
    auto reliable = std::make_shared<input::ReliablePaste>(
        clipboard_, [](std::function<void()> job) { job(); return true; }, clock_, timings);
    app_.manage(std::make_shared<input::PasteFacilities>(
        input::PasteFacilities{clipboard_, reliable, [] { return input::testing::kUsVCode; }, clock_}));
    auto input = std::make_shared<input::KeyboardInputState>();
    auto keyboard = std::make_unique<input::testing::RecordingKeyboard>();
    keys_ = keyboard.get();
    input->keyboard = std::move(keyboard);
    app_.manage(input);
  }
  void TearDown() override {
    app_.shutdown();
    settings::flush_settings_store();
  }
  virtual bool workspace_opened() const { return true; }

  test_support::TempFolder folder_;
  std::shared_ptr<testing::SteppingClock> clock_ = std::make_shared<testing::SteppingClock>();
  core::AppHandle app_ = core::AppHandle::create({.clock = clock_});
  std::shared_ptr<ScriptedWorkspace> workspace_ = std::make_shared<ScriptedWorkspace>(*clock_);
  std::shared_ptr<input::testing::MemoryClipboard> clipboard_ = std::make_shared<input::testing::MemoryClipboard>();
  input::testing::RecordingKeyboard* keys_ = nullptr;
};

TEST_F(DeliveryThroughTheApp, PastesIntoTheTargetOrLeavesTheTextOnTheClipboard) {
  workspace_->frontmost = kTarget;
  keys_->on_click = [this] { clipboard_->read_text(); };  // the target pastes
  EXPECT_EQ(decide_injection_target(app_, "hello", target_app(), true), DeliveryResult::inserted(TargetStatus::Ready));
  EXPECT_EQ(keys_->actions(), (std::vector<std::string>{"press Control", "click 55", "release Control"}));
  clipboard_->wait_for_restores(1);  // the previous (empty) clipboard is back once the reads went quiet

  keys_->on_click = nullptr;  // a target that ignores the keystroke
  EXPECT_EQ(decide_injection_target(app_, "unread", target_app(), true), DeliveryResult::copied("not_read"));
  EXPECT_EQ(clipboard_->content(), input::testing::text_content("unread"));
  keys_->on_click = [this] { clipboard_->read_text(); };

  EXPECT_EQ(decide_injection_target(app_, "copied text", std::nullopt, true), DeliveryResult::copied("unknown"));
  EXPECT_EQ(clipboard_->content(), input::testing::text_content("copied text"));
  EXPECT_EQ(keys_->actions().size(), 6u) << "no keystroke for a missing target";
}

// The desktop's windows could not be followed (the display refused the workspace's connection).
class DeliveryWithoutAWorkspace : public DeliveryThroughTheApp {
 protected:
  bool workspace_opened() const override { return false; }
};

TEST_F(DeliveryWithoutAWorkspace, EveryTextIsLeftOnTheClipboardWithoutAKeystroke) {
  for (const auto& target : {std::optional<DictationTarget>(target_app()), std::optional<DictationTarget>()}) {
    EXPECT_EQ(decide_injection_target(app_, "kept", target, true), DeliveryResult::copied("unknown"));
    EXPECT_EQ(clipboard_->content(), input::testing::text_content("kept"));
  }
  EXPECT_EQ(decide_injection_target(app_, "off", target_app(), false), DeliveryResult::copied("auto_paste_off"));
  EXPECT_TRUE(keys_->actions().empty());
}

}  // namespace
}  // namespace quorvel::orvana
