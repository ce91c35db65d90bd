#pragma once

// Registers hotkeys and reports each press and release of a registered one, once per press
// (key repeat does not repeat it), from the KeyEvents of a listener that swallows the registered
// hotkeys' keystrokes. A thread of its own matches the events; releasing the manager stops it,
// the listener and the tap.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <map>
#include <unordered_set>

#include "core/channel.h"
#include "core/clock.h"
#include "input/keys/blocked_hotkeys.h"
#include "input/keys/hotkey.h"
#include "input/keys/keyboard_listener.h"

namespace quorvel::kestrin_keys {

enum class HotkeyState : std::uint8_t { Pressed = 0, Released = 1 };

struct HotkeyEvent {
  HotkeyId id;
  HotkeyState state;
  friend bool operator==(const HotkeyEvent&, const HotkeyEvent&) = default;
};

// "Pressed" or "Released".
std::string_view debug_name(HotkeyState state);

struct HotkeyManagerOptions {
  std::shared_ptr<core::Clock> clock = core::Clock::system();
  // How long the matching thread waits for a key event before it looks at the running flag.
  std::chrono::milliseconds receive_interval{100};
};

class HotkeyManager {
 public:
  // Fails with the listener's error (AccessibilityNotGranted, EventTapCreation); nothing is then
  // left running.
  static Result<std::unique_ptr<HotkeyManager>> create(const RawEventSourceFactory& make_source,
                                                       HotkeyManagerOptions options = {});

  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;
  ~HotkeyManager();

  // A new id (ids are never reused), or AlreadyRegistered for a hotkey equal to a registered one.
  Result<HotkeyId> register_hotkey(const Hotkey& hotkey);
  // HotkeyNotFound for an unknown id. A hotkey that is down when it is unregistered gets its
  // Released event, so an owner never keeps a press without a release.
  MaybeError unregister_hotkey(HotkeyId id);

  // The next event, never waiting.
  std::optional<HotkeyEvent> try_recv();
  // The next event within `timeout`, or nullopt.
  std::optional<HotkeyEvent> recv_timeout(core::Clock::duration timeout);

 private:
  struct Inner {
    std::mutex mutex;
    std::map<std::uint32_t, Hotkey> hotkeys;  // by id, so matches are reported in id order
    std::unordered_set<std::uint32_t> pressed;
    std::uint32_t next_id = 0;
  };

  HotkeyManager(core::Sender<HotkeyEvent> events_tx, core::Receiver<HotkeyEvent> events_rx,
                std::shared_ptr<Inner> inner, std::shared_ptr<std::atomic<bool>> running,
                std::shared_ptr<BlockedHotkeys> blocked, std::shared_ptr<core::Clock> clock,
                std::shared_ptr<KeyboardListener> listener);

  static void run(std::shared_ptr<KeyboardListener> listener, core::Sender<HotkeyEvent> events,
                  std::shared_ptr<Inner> inner, std::shared_ptr<std::atomic<bool>> running,
                  std::chrono::milliseconds receive_interval);

  // Queues synthetic releases; the matching thread's sender stays with the thread.
  core::Sender<HotkeyEvent> events_tx_;
  core::Receiver<HotkeyEvent> events_;
  std::shared_ptr<Inner> inner_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<BlockedHotkeys> blocked_;
  std::shared_ptr<core::Clock> clock_;
  std::shared_ptr<KeyboardListener> listener_;  // shared with the matching thread
  std::thread thread_;
};

}  // namespace quorvel::kestrin_keys
