#pragma once

// Binding capture: while the pages record a new hotkey, every shortcut is taken off the system
// and each key event of a dedicated listener (one that swallows nothing) goes to the window that
// asked, as "kestrin-keys-event". A capture ends when it is stopped or after its time limit.
//
//   start_key_capture(app, "transcribe", "main");   // throws core::CommandFailure
//   stop_key_capture(app);

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/app_handle.h"
#include "events/event_payloads.h"
#include "input/keys/key_event.h"
#include "input/keys/keyboard_listener.h"

namespace quorvel::shortcut {

// The capture part of KestrinKeysState.
struct KeyCapture {
  KeyCapture() = default;
  KeyCapture(const KeyCapture&) = delete;
  KeyCapture& operator=(const KeyCapture&) = delete;
  // Ends a running capture loop and joins it.
  ~KeyCapture();

  std::shared_ptr<std::atomic<bool>> loop_running = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> active{false};
  std::mutex listener_mutex;
  std::unique_ptr<kestrin_keys::KeyboardListener> listener;
  std::mutex binding_mutex;
  std::optional<std::string> binding_id;
  std::mutex thread_mutex;
  std::thread loop_thread;
};

// How long a capture may run before it ends by itself; a managed override serves tests.
struct KeyCaptureLimit {
  std::chrono::milliseconds limit{std::chrono::minutes(2)};
};

// The payload of one event. Each of ctrl, option, shift and command is listed when either of its
// keys is held.
events::KestrinKeysEvent capture_event(const kestrin_keys::KeyEvent& event);

// Refusals, as texts: the shell back end is selected ("kestrin-keys is not the active keyboard
// implementation"), secure input is on ("secure-input-active"), the keyboard hook never started
// ("KestrinKeysState not initialized"), a capture already runs ("Already recording"), the
// listener cannot be made ("Failed to create keyboard listener: {}").
void start_key_capture(const core::AppHandle& app, const std::string& binding_id, const std::string& window);
// Succeeds without a running capture; resumes the shortcuts either way.
void stop_key_capture(const core::AppHandle& app);

}  // namespace quorvel::shortcut
