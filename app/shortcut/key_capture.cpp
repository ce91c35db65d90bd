#include "shortcut/key_capture.h"

#include <algorithm>
#include <cctype>

#include "core/command_registry.h"
#include "input/keys/hotkey.h"
#include "settings/settings_store.h"
#include "shortcut/binding_changes.h"
#include "shortcut/kestrin_keys_state.h"
#include "shortcut/secure_input/secure_input_state.h"
#include "shortcut/shortcut_log.h"

namespace quorvel::shortcut {

namespace {

namespace kk = kestrin_keys;
constexpr auto kCapturePoll = std::chrono::milliseconds(10);

void require_kestrin_keys(const core::AppHandle& app) {
  if (settings::load_settings(app).keyboard_implementation != settings::KeyboardImplementation::KestrinKeys) {
    throw core::CommandFailure("kestrin-keys is not the active keyboard implementation");
  }
}

std::shared_ptr<KestrinKeysState> require_state(const core::AppHandle& app) {
  auto state = kestrin_keys_state(app);
  if (!state) throw core::CommandFailure("KestrinKeysState not initialized");
  return state;
}

// Clears the flags and drops the listener; the loop thread ends at its next pass.
void end_capture(KeyCapture& capture) {
  capture.active.store(false);
  capture.loop_running->store(false);
  std::unique_ptr<kk::KeyboardListener> listener;
  {
    std::lock_guard lock(capture.listener_mutex);
    listener = std::move(capture.listener);
  }
  listener.reset();
  std::lock_guard lock(capture.binding_mutex);
  capture.binding_id.reset();
}

void join_loop(KeyCapture& capture) {
  std::thread finished;
  {
    std::lock_guard lock(capture.thread_mutex);
    finished = std::move(capture.loop_thread);
  }
  if (!finished.joinable()) return;
  if (finished.get_id() == std::this_thread::get_id()) {
    finished.detach();
  } else {
    finished.join();
  }
}

void run_capture_loop(core::AppHandle app, std::weak_ptr<KestrinKeysState> weak_state,
                      std::shared_ptr<std::atomic<bool>> running, std::string window,
                      std::chrono::steady_clock::time_point deadline) {
  auto& clock = app.clock();
  bool timed_out = false;
  while (running->load()) {
    const auto state = weak_state.lock();
    if (!state) break;
    if (clock.now() >= deadline) {
      timed_out = true;
      break;
    }
    std::optional<kk::KeyEvent> event;
    {
      std::lock_guard lock(state->capture.listener_mutex);
      if (state->capture.listener) event = state->capture.listener->try_recv();
    }
    if (!event) {
      clock.sleep_for(kCapturePoll);
      continue;
    }
    if (!app.emit_to(window, "kestrin-keys-event", events::to_json(capture_event(*event)))) {
      kKestrinKeysLog.error("Failed to emit key event: {}", "the event was refused");
    }
  }
  if (timed_out && running->load()) {
    kKestrinKeysLog.info("Key capture reached its time limit; shortcuts resumed");
    if (const auto state = weak_state.lock()) end_capture(state->capture);
    resume_all_shortcuts(app);
  }
  kKestrinKeysLog.debug("Recording loop ended");
}

}  // namespace

KeyCapture::~KeyCapture() {
  active.store(false);
  loop_running->store(false);
  join_loop(*this);
}

events::KestrinKeysEvent capture_event(const kk::KeyEvent& event) {
  events::KestrinKeysEvent payload;
  static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
      {kk::Modifiers::CTRL, "ctrl"}, {kk::Modifiers::OPT, "option"}, {kk::Modifiers::SHIFT, "shift"},
      {kk::Modifiers::CMD, "command"}, {kk::Modifiers::FN, "fn"}};
  for (const auto& [bits, name] : kNames) {
    if (event.modifiers.intersects(bits)) payload.modifiers.emplace_back(name);
  }
  if (event.key) {
    std::string name(kk::display_name(*event.key));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    payload.key = std::move(name);
  }
  payload.is_key_down = event.is_key_down;
  if (event.key || !event.modifiers.empty()) payload.hotkey_string = kk::to_hotkey_text({event.modifiers, event.key});
  return payload;
}

void start_key_capture(const core::AppHandle& app, const std::string& binding_id, const std::string& window) {
  require_kestrin_keys(app);
  const auto secure = app.state<SecureInputState>();
  if (secure->probe->enabled()) {
    if (!secure->recorder_blocked.exchange(true)) {
      kSecureInputLog.warn("SecureInput: shortcut recording attempt blocked — surfacing warning");
      if (secure->refresh_tray) secure->refresh_tray();
      emit_secure_input_status(app);
    }
    throw core::CommandFailure("secure-input-active");
  }
  const auto state = require_state(app);
  auto& capture = state->capture;
  // A second start leaves the running capture, and the shortcuts it suspended, alone.
  if (capture.active.load()) throw core::CommandFailure("Already recording");
  join_loop(capture);

  suspend_all_shortcuts(app);
  auto listener = kk::KeyboardListener::create(app.state<KestrinKeysSetup>()->options.make_source());
  if (!listener) {
    resume_all_shortcuts(app);
    throw core::CommandFailure("Failed to create keyboard listener: " + listener.error().message());
  }
  {
    std::lock_guard lock(capture.listener_mutex);
    capture.listener = std::move(listener).value();
  }
  {
    std::lock_guard lock(capture.binding_mutex);
    capture.binding_id = binding_id;
  }
  capture.active.store(true);
  capture.loop_running->store(true);
  const auto limit = app.try_state<KeyCaptureLimit>();
  const auto deadline = app.clock().now() + (limit ? limit->limit : KeyCaptureLimit{}.limit);
  {
    std::lock_guard lock(capture.thread_mutex);
    capture.loop_thread = std::thread(run_capture_loop, app, std::weak_ptr<KestrinKeysState>(state),
                                      capture.loop_running, window, deadline);
  }
  kKestrinKeysLog.debug("Started kestrin-keys recording mode");
}

void stop_key_capture(const core::AppHandle& app) {
  require_kestrin_keys(app);
  const auto state = require_state(app);
  end_capture(state->capture);
  join_loop(state->capture);
  kKestrinKeysLog.debug("Stopped kestrin-keys recording mode");
  resume_all_shortcuts(app);
}

}  // namespace quorvel::shortcut
