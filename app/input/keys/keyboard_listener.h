#pragma once

// Watches every key, modifier and mouse-button event system-wide through a raw event source on a
// thread of its own (the tap thread) and queues them as KeyEvents; optionally swallows the
// events of a set of blocked hotkeys. Releasing the listener stops the tap and joins its thread.
//
//   auto listener = KeyboardListener::create(make_source);
//   if (!listener) log(listener.error().message());
//   auto event = listener.value()->recv_timeout(100ms);

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/channel.h"
#include "core/clock.h"
#include "input/keys/blocked_hotkeys.h"
#include "input/keys/kestrin_keys_error.h"
#include "input/keys/key_event.h"
#include "input/keys/raw_event_source.h"

namespace quorvel::kestrin_keys {

class KeyboardListener {
 public:
  // A listener that swallows nothing (`blocked` empty) or the events of the given set's hotkeys.
  // Fails with AccessibilityNotGranted (no thread started) or EventTapCreation.
  static Result<std::unique_ptr<KeyboardListener>> create(std::unique_ptr<RawEventSource> source,
                                                          std::shared_ptr<BlockedHotkeys> blocked = nullptr,
                                                          std::shared_ptr<core::Clock> clock = core::Clock::system());

  KeyboardListener(const KeyboardListener&) = delete;
  KeyboardListener& operator=(const KeyboardListener&) = delete;
  ~KeyboardListener();

  // The next queued event, never waiting.
  std::optional<KeyEvent> try_recv();
  // The next event within `timeout`: Timeout when none came, EventLoopNotRunning once the tap
  // thread has ended.
  Result<KeyEvent> recv_timeout(core::Clock::duration timeout);
  // Any thread: makes the tap thread end; afterwards recv_timeout reports EventLoopNotRunning.
  void request_stop();

  const std::shared_ptr<BlockedHotkeys>& blocked() const { return blocked_; }

 private:
  KeyboardListener(core::Receiver<KeyEvent> events, std::shared_ptr<RawEventSource> source,
                   std::shared_ptr<std::atomic<bool>> running, std::thread tap_thread,
                   std::shared_ptr<BlockedHotkeys> blocked, std::shared_ptr<core::Clock> clock);

  core::Receiver<KeyEvent> events_;
  std::shared_ptr<RawEventSource> source_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::thread tap_thread_;
  std::shared_ptr<BlockedHotkeys> blocked_;
  std::shared_ptr<core::Clock> clock_;
};

}  // namespace quorvel::kestrin_keys
